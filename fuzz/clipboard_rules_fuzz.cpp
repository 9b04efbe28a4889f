// The clipboard's limits and failure texts: checkClipboardWrite and checkClipboardRead on texts of sizes
// around the limit and far from it, and clipboardStepFailure with hostile step labels and any error code.
//
// Input: three bytes for the text's size (bit 23 set: the limit plus or minus up to 1024 bytes; clear: the
// size itself, below 256 KiB), four bytes of error code, then the step label (up to its first zero byte),
// whose bytes also fill the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/error_text.h"
#include "clipboard/clipboard_rules.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t sizeField = uint32_t{in.take8()} << 16 | in.take16();
    const size_t textSize =
        (sizeField & 0x800000) ? kClipboardMaxBytes - 1024 + (sizeField & 2047) : (sizeField & 0x3FFFF);
    const uint32_t lastError = in.take32();
    const std::string label(in.rest());
    const std::string step = label.substr(0, label.find('\0'));

    std::string text(textSize, 'x');
    for (size_t i = 0; i < label.size() && i < textSize; ++i)
        text[i] = label[i];

    const bool fits = textSize >= 1 && textSize <= kClipboardMaxBytes;
    const char kUntouched[] = "error text from before";

    std::string error = kUntouched;
    const bool writable = checkClipboardWrite(text, error);
    FUZZ_CHECK(writable == fits);
    if (writable)
        FUZZ_CHECK(error == kUntouched);
    else if (textSize == 0)
        FUZZ_CHECK(error == "refusing to write an empty clipboard");
    else
        FUZZ_CHECK(error == "clipboard text of " + std::to_string(textSize) + " bytes exceeds the maximum");

    error = kUntouched;
    std::string read = text;
    const bool readable = checkClipboardRead(read, error);
    FUZZ_CHECK(readable == (textSize <= kClipboardMaxBytes));
    if (readable) {
        FUZZ_CHECK(read == text);
        FUZZ_CHECK(error == kUntouched);
    } else {
        FUZZ_CHECK(read.empty());
        FUZZ_CHECK(error == "clipboard of " + std::to_string(textSize) + " bytes exceeds the 131072 byte maximum");
    }

    // Any step label: the text is whole when it fits, else a prefix of it that ends where a UTF-8 character
    // of the whole text began (or, inside a run of stray continuation bytes, at the limit).
    const std::string failure = clipboardStepFailure(step.c_str(), lastError);
    const std::string whole = step + " failed with " + std::to_string(lastError);
    if (whole.size() <= kMaxErrorTextBytes) {
        FUZZ_CHECK(failure == whole);
    } else {
        FUZZ_CHECK(failure.size() <= kMaxErrorTextBytes && failure.size() + 3 >= kMaxErrorTextBytes);
        FUZZ_CHECK(whole.compare(0, failure.size(), failure) == 0);
        const bool startsACharacter = (static_cast<unsigned char>(whole[failure.size()]) & 0xC0) != 0x80;
        FUZZ_CHECK(startsACharacter || failure.size() == kMaxErrorTextBytes);
    }
    return 0;
}
