#include "session/status.h"

namespace {

struct Format {
    const char* code;
    bool recoverable;
};

Format formatOf(StatusFormat format) {
    switch (format) {
        case StatusFormat::CaptureInit:
            return {"capture_init", true};
        case StatusFormat::EncoderInit:
            return {"encoder_init", false};
        case StatusFormat::InputInit:
            return {"input_init", true};
        case StatusFormat::MonitorSwitch:
            return {"monitor_switch", true};
        case StatusFormat::Indicator:
            return {"indicator", true};
        case StatusFormat::ClipboardWrite:
            return {"clipboard_write", true};
        case StatusFormat::ClipboardRead:
            return {"clipboard_read", true};
        case StatusFormat::Rebuild:
            return {"rebuild", true};
        case StatusFormat::RebuildFatal:
            return {"rebuild", false};
        case StatusFormat::CaptureRecovered:
            return {"capture_recovered", true};
        case StatusFormat::H264Init:
            return {"h264_init", true};
        case StatusFormat::Primer:
            return {"primer", true};
        case StatusFormat::CaptureGdi:
            return {"capture_gdi", true};
        case StatusFormat::CaptureDuplication:
            return {"capture_duplication", true};
        case StatusFormat::InputElevated:
            return {"input_elevated", true};
        case StatusFormat::SecureDesktop:
            return {"secure_desktop", true};
    }
    return {"unknown", true};
}

// Length of the longest prefix of `text` no longer than `limit` that does not end inside a UTF-8 sequence.
size_t utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text.size();
    size_t end = limit;
    // Step back over continuation bytes to the lead byte of the sequence that was cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

}  // namespace

std::string statusJson(StatusFormat format, std::string_view message) {
    const Format f = formatOf(format);
    if (format == StatusFormat::CaptureRecovered || format == StatusFormat::CaptureDuplication)
        message = {};
    const std::string head = std::string("{\"code\":\"") + f.code + "\",\"message\":\"";
    const std::string tail = std::string("\",\"recoverable\":") + (f.recoverable ? "true" : "false") + "}";
    const size_t room = kMaxStatusBytes - head.size() - tail.size();
    std::string json = head;
    json.append(message.substr(0, utf8Prefix(message, room)));
    json += tail;
    return json;
}
