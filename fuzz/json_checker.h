#pragma once

// A small, strict JSON reader for the fuzz targets that check the agent's JSON texts by reading them back,
// and the UTF-8 helpers those targets need. Independent of the agent's own code on purpose.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"

// Whether `text` is well-formed UTF-8: no stray continuation byte, no truncated or overlong sequence, no
// surrogate, nothing above U+10FFFF.
inline bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

inline void appendUtf8(std::string& out, uint32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | point >> 6);
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | point >> 12);
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | point >> 18);
        out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Well-formed UTF-8 made from up to `maxBytes` input bytes: a byte below 0x80 stands for itself (quotes,
// backslashes and control characters included), a byte from 0x80 up takes two more bytes to make a code
// point of two, three or four bytes (surrogates become U+FFFD).
inline std::string takeUtf8(FuzzInput& in, size_t maxBytes) {
    std::string text;
    while (!in.empty() && text.size() < maxBytes) {
        const uint8_t lead = in.take8();
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            continue;
        }
        uint32_t point = ((lead & 0x7Fu) << 16 | in.take16()) % 0x110000;
        if (point < 0x80)
            point += 0x80;
        if (point >= 0xD800 && point <= 0xDFFF)
            point = 0xFFFD;
        appendUtf8(text, point);
    }
    return text;
}

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // a number as written, or a string decoded to bytes
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in the order written, duplicates kept

    // The value of the member at `index` when that member is named `key`, else null.
    const JsonValue* member(size_t index, std::string_view key) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

inline const JsonValue* JsonValue::member(size_t index, std::string_view key) const {
    if (kind != Kind::Object || index >= members.size() || members[index].name != key)
        return nullptr;
    return &members[index].value;
}

// Reads one JSON text with no white space anywhere (the agent writes its JSON compact). With `utf8`
// set the text must also be well-formed UTF-8, as JSON requires; without it, string bytes from 0x80 up are
// taken as they are, so texts built from arbitrary bytes can still be checked for their structure.
class CompactJsonReader {
  public:
    CompactJsonReader(std::string_view text, bool utf8) : text_(text), utf8_(utf8) {}

    bool read(JsonValue& value) {
        if (utf8_ && !isValidUtf8(text_))
            return false;
        return readValue(value, 0) && at_ == text_.size();
    }

  private:
    bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
    bool eat(char c) {
        if (!peek(c))
            return false;
        ++at_;
        return true;
    }
    bool eatWord(std::string_view word) {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }

    bool readValue(JsonValue& value, int depth) {
        if (depth > 64 || at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '{')
            return readObject(value, depth);
        if (c == '[')
            return readArray(value, depth);
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            return readString(value.text);
        }
        if (c == 't' || c == 'f') {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = c == 't';
            return eatWord(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            value.kind = JsonValue::Kind::Null;
            return eatWord("null");
        }
        value.kind = JsonValue::Kind::Number;
        return readNumber(value.text);
    }

    bool readObject(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        eat('{');
        if (eat('}'))
            return true;
        do {
            JsonMember member;
            if (!peek('"') || !readString(member.name) || !eat(':') || !readValue(member.value, depth + 1))
                return false;
            value.members.push_back(std::move(member));
        } while (eat(','));
        return eat('}');
    }

    bool readArray(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        eat('[');
        if (eat(']'))
            return true;
        do {
            value.items.emplace_back();
            if (!readValue(value.items.back(), depth + 1))
                return false;
        } while (eat(','));
        return eat(']');
    }

    bool digits() {
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > start;
    }

    bool readNumber(std::string& out) {
        const size_t start = at_;
        eat('-');
        if (!eat('0') && !(at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9' && digits()))
            return false;
        if (eat('.') && !digits())
            return false;
        if (eat('e') || eat('E')) {
            if (!eat('+'))
                eat('-');
            if (!digits())
                return false;
        }
        out.assign(text_.substr(start, at_ - start));
        return true;
    }

    bool hex4(uint32_t& unit) {
        if (text_.size() - at_ < 4)
            return false;
        unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[at_++];
            unit <<= 4;
            if (c >= '0' && c <= '9')
                unit |= c - '0';
            else if (c >= 'a' && c <= 'f')
                unit |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                unit |= c - 'A' + 10;
            else
                return false;
        }
        return true;
    }

    bool readString(std::string& out) {
        eat('"');
        for (;;) {
            if (at_ >= text_.size())
                return false;
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t unit = 0;
                    if (!hex4(unit))
                        return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        uint32_t low = 0;
                        if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        return false;
                    }
                    appendUtf8(out, unit);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view text_;
    bool utf8_;
    size_t at_ = 0;
};

// A JSON number that is a plain integer (no fraction, no exponent) and fits in 64 bits.
inline bool jsonInteger(const JsonValue* value, int64_t& out) {
    if (!value || value->kind != JsonValue::Kind::Number)
        return false;
    std::string_view text = value->text;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || text.size() > 18)
        return false;
    int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
    }
    out = negative ? -magnitude : magnitude;
    return true;
}
