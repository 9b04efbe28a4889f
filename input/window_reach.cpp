#include "input/window_reach.h"

#include "base/json_escape.h"

namespace {

// The title as it goes into the message: escaped for JSON, a character at a time (a UTF-8 sequence and an
// escape are never split), and cut when the next character would pass the limit.
std::string noticeTitle(std::string_view title) {
    std::string out;
    size_t i = 0;
    while (i < title.size()) {
        // One character: a byte, then any continuation bytes that follow it.
        size_t end = i + 1;
        while (end < title.size() && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80)
            ++end;
        const std::string piece = jsonEscape(title.substr(i, end - i));
        if (out.size() + piece.size() > kMaxNoticeTitleBytes)
            return out + "...";
        out += piece;
        i = end;
    }
    return out;
}

}  // namespace

WindowReach reachFromIntegrity(std::optional<uint32_t> agentLevel, std::optional<uint32_t> windowLevel) {
    if (!agentLevel)
        return WindowReach::Reachable;
    if (!windowLevel)
        return WindowReach::Unreadable;
    return *windowLevel > *agentLevel ? WindowReach::Elevated : WindowReach::Reachable;
}

std::string unreachableWindowMessage(WindowReach reach, std::string_view title) {
    const std::string window = title.empty() ? "a window without a title" : "the window \"" + noticeTitle(title) + "\"";
    if (reach == WindowReach::Unreadable)
        return window +
               " may not be controllable: the agent cannot read the rights its process runs with (elevated, "
               "protected or another account's), and Windows drops input sent to a process with higher rights "
               "than the agent's. Start the agent as administrator to control it";
    return window +
           " runs with higher rights than the agent (elevated) and cannot be controlled from it: Windows drops "
           "the input sent to it. Start the agent as administrator to control it";
}
