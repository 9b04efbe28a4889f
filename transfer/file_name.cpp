#include "transfer/file_name.h"

#include <array>
#include <string_view>
#include <vector>

namespace {

// Decodes one UTF-8 sequence at `p` (of `left` bytes); 0 when it is not a shortest, valid one.
size_t decode(const uint8_t* p, size_t left, uint32_t& cp) {
    const uint8_t b = p[0];
    size_t n = 0;
    uint32_t min = 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, cp = b & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows opens a device for these base names whatever the extension ("aux.txt" is the AUX device), and
// ignores trailing spaces of the base ("nul .txt").
bool isReservedDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::string upper;
    for (char c : base)
        upper += asciiUpper(c);
    static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view r : kPlain)
        if (upper == r)
            return true;
    if (upper.size() >= 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0)) {
        const std::string_view digit(upper.data() + 3, upper.size() - 3);
        if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
            return true;
        // The superscript digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3) count as well.
        if (digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3")
            return true;
    }
    return false;
}

}  // namespace

bool checkFileName(const uint8_t* name, size_t size, std::string& out, std::string& error) {
    if (size == 0) {
        error = "the name is empty";
        return false;
    }
    size_t units = 0;
    for (size_t i = 0; i < size;) {
        uint32_t cp = 0;
        const size_t n = decode(name + i, size - i, cp);
        if (n == 0) {
            error = "the name is not valid UTF-8";
            return false;
        }
        if (cp < 0x20 || cp == 0x7F) {
            error = "the name holds a control character";
            return false;
        }
        if (cp == '/' || cp == '\\') {
            error = "the name holds a path separator (/ or \\)";
            return false;
        }
        if (cp == ':') {
            error = "the name holds a colon (a drive or an alternate data stream)";
            return false;
        }
        if (cp == '<' || cp == '>' || cp == '"' || cp == '|' || cp == '?' || cp == '*') {
            error = "the name holds a character that Windows does not allow in names (< > \" | ? *)";
            return false;
        }
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    const std::string text(reinterpret_cast<const char*>(name), size);
    if (text == "." || text == "..") {
        error = "the name is . or ..";
        return false;
    }
    if (text.back() == '.' || text.back() == ' ') {
        error = "the name ends in a dot or a space";
        return false;
    }
    if (isReservedDeviceName(text)) {
        error = "the name is a reserved device name";
        return false;
    }
    if (units > kMaxNameUnits) {
        error = "the name is longer than 255 UTF-16 units";
        return false;
    }
    out = text;
    return true;
}

size_t utf16Units(const std::string& text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++units;
        if ((c & 0xF8) == 0xF0)
            ++units;  // a four-byte sequence is a surrogate pair
    }
    return units;
}

std::string numberedName(const std::string& name, int n) {
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    std::string stem = name.substr(0, dot);
    const std::string ext = name.substr(dot);
    const std::string suffix = " (" + std::to_string(n) + ")";
    while (!stem.empty() && utf16Units(stem) + utf16Units(suffix) + utf16Units(ext) > kMaxNameUnits) {
        size_t last = stem.size() - 1;  // the lead byte of the last character
        while (last > 0 && (static_cast<uint8_t>(stem[last]) & 0xC0) == 0x80)
            --last;
        stem.erase(last);
    }
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' '))
        stem.pop_back();
    return stem + suffix + ext;
}
