#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A top-level window, its handle as a number; 0 is none.
using WindowId = uint64_t;

// Whether the input the agent injects can reach the process that owns a window. Windows drops input aimed at
// a process of a higher integrity level than the sender's (User Interface Privilege Isolation) without telling
// the sender: SendInput reports every record accepted.
enum class WindowReach {
    Reachable,   // the same or a lower integrity level than the agent's
    Elevated,    // a higher one: an administrator's program after a UAC prompt, for example
    Unreadable,  // its process or token cannot be opened to read the level (elevated, protected or another
                 // account's): taken as unreachable
};

// The reach of a window whose process runs at integrity level `windowLevel` (the last sub-authority of the
// token's mandatory label: 0x2000 medium, 0x3000 high, 0x4000 system; nullopt when its process or token cannot
// be opened) from an agent at `agentLevel`. An agent that cannot read its own level raises no alarm: every
// window is then Reachable.
WindowReach reachFromIntegrity(std::optional<uint32_t> agentLevel, std::optional<uint32_t> windowLevel);

// The Status message telling the technician that input does not reach the window titled `title` (UTF-8) for
// `reach`, Elevated or Unreadable, and what to do about it. The title is escaped for a JSON string and cut to
// kMaxNoticeTitleBytes of escaped text (at a character boundary, with "..." after it), so the message can be
// put into a Status object as it is and always fits one.
std::string unreachableWindowMessage(WindowReach reach, std::string_view title);

inline constexpr size_t kMaxNoticeTitleBytes = 120;
