// statusJson with hostile messages: arbitrary bytes, well-formed UTF-8 with quotes and control characters,
// and error-text-like UTF-8 (no quote, backslash or control character), long enough to be cut.
//
// Input: one byte (low four bits modulo the number of formats: the format; bit 7: an error-text-like message; bit 6,
// without bit 7: well-formed UTF-8 with anything in it; neither: the raw bytes), then the message.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "json_checker.h"
#include "session/status.h"

namespace {

struct Expected {
    StatusFormat format;
    const char* code;
    bool recoverable;
};

// Every format in declaration order, with its code and recoverable flag as the technician's side reads them.
constexpr Expected kFormats[] = {
    {StatusFormat::CaptureInit, "capture_init", true},
    {StatusFormat::EncoderInit, "encoder_init", false},
    {StatusFormat::InputInit, "input_init", true},
    {StatusFormat::MonitorSwitch, "monitor_switch", true},
    {StatusFormat::Indicator, "indicator", true},
    {StatusFormat::ClipboardWrite, "clipboard_write", true},
    {StatusFormat::ClipboardRead, "clipboard_read", true},
    {StatusFormat::Rebuild, "rebuild", true},
    {StatusFormat::RebuildFatal, "rebuild", false},
    {StatusFormat::CaptureRecovered, "capture_recovered", true},
    {StatusFormat::H264Init, "h264_init", true},
    {StatusFormat::Primer, "primer", true},
    {StatusFormat::CaptureGdi, "capture_gdi", true},
    {StatusFormat::CaptureDuplication, "capture_duplication", true},
    {StatusFormat::InputElevated, "input_elevated", true},
    {StatusFormat::SecureDesktop, "secure_desktop", true},
};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// What an error text of this system looks like: UTF-8 with no quote, backslash or control character.
bool isErrorTextLike(std::string_view text) {
    for (const char c : text) {
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return isValidUtf8(text);
}

std::string withoutJsonSpecials(std::string text) {
    std::string out;
    for (const char c : text) {
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.take8();
    const Expected& expected = kFormats[(mode & 15) % kFormatCount];
    std::string message;
    if (mode & 0x80)
        message = withoutJsonSpecials(takeUtf8(in, 4096));
    else if (mode & 0x40)
        message = takeUtf8(in, 4096);
    else
        message = std::string(in.rest());

    const std::string json = statusJson(expected.format, message);

    const std::string head = std::string("{\"code\":\"") + expected.code + "\",\"message\":\"";
    const std::string tail = std::string("\",\"recoverable\":") + (expected.recoverable ? "true" : "false") + "}";
    FUZZ_CHECK(json.size() <= kMaxStatusBytes);
    FUZZ_CHECK(json.size() >= head.size() + tail.size());
    FUZZ_CHECK(json.compare(0, head.size(), head) == 0);
    FUZZ_CHECK(json.compare(json.size() - tail.size(), tail.size(), tail) == 0);

    // The message goes in as it is, whole or cut to a prefix.
    const std::string_view inserted =
        std::string_view(json).substr(head.size(), json.size() - head.size() - tail.size());
    // These two carry no message, whatever is passed.
    if (expected.format == StatusFormat::CaptureRecovered || expected.format == StatusFormat::CaptureDuplication) {
        FUZZ_CHECK(json == head + tail);
        return 0;
    }
    FUZZ_CHECK(std::string_view(message).substr(0, inserted.size()) == inserted);
    const size_t room = kMaxStatusBytes - head.size() - tail.size();
    if (message.size() <= room) {
        FUZZ_CHECK(inserted.size() == message.size());
    } else {
        // Cut at the room left, or just before the UTF-8 sequence the room would split: the first byte left
        // out starts a character, and the bytes between the cut and the room are that character's.
        const size_t cut = inserted.size();
        FUZZ_CHECK(cut <= room);
        FUZZ_CHECK(cut == 0 || !isContinuation(message[cut]));
        for (size_t i = cut + 1; i <= room; ++i)
            FUZZ_CHECK(isContinuation(message[i]));
        if (isValidUtf8(message)) {
            FUZZ_CHECK(room - cut <= 3);
            FUZZ_CHECK(isValidUtf8(inserted));
        }
    }

    // An error-text-like message makes a valid JSON object whose members read back as what went in.
    if (isErrorTextLike(message)) {
        JsonValue value;
        FUZZ_CHECK(CompactJsonReader(json, true).read(value));
        FUZZ_CHECK(value.kind == JsonValue::Kind::Object && value.members.size() == 3);
        const JsonValue* code = value.member(0, "code");
        const JsonValue* text = value.member(1, "message");
        const JsonValue* recoverable = value.member(2, "recoverable");
        FUZZ_CHECK(code && code->kind == JsonValue::Kind::String && code->text == expected.code);
        FUZZ_CHECK(text && text->kind == JsonValue::Kind::String && text->text == inserted);
        FUZZ_CHECK(recoverable && recoverable->kind == JsonValue::Kind::Bool &&
                   recoverable->boolean == expected.recoverable);
    }
    return 0;
}
