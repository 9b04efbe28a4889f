#include "input/window_reach.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

const std::string kElevatedTail =
    " runs with higher rights than the agent (elevated) and cannot be controlled from it: Windows drops the input "
    "sent to it. Start the agent as administrator to control it";
const std::string kUnreadableTail =
    " may not be controllable: the agent cannot read the rights its process runs with (elevated, protected or "
    "another account's), and Windows drops input sent to a process with higher rights than the agent's. Start the "
    "agent as administrator to control it";

std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(ReachFromIntegrity, HigherOrUnreadableLevelsAreOutOfReach) {
    constexpr uint32_t kLow = 0x1000, kMedium = 0x2000, kMediumPlus = 0x2100, kHigh = 0x3000, kSystem = 0x4000;
    const struct {
        const char* name;
        std::optional<uint32_t> agent;
        std::optional<uint32_t> window;
        WindowReach reach;
    } cases[] = {
        {"medium agent, elevated window", kMedium, kHigh, WindowReach::Elevated},
        {"medium agent, medium window", kMedium, kMedium, WindowReach::Reachable},
        {"medium agent, low window", kMedium, kLow, WindowReach::Reachable},
        {"medium agent, medium-plus window", kMedium, kMediumPlus, WindowReach::Elevated},
        {"elevated agent, elevated window", kHigh, kHigh, WindowReach::Reachable},
        {"elevated agent, medium window", kHigh, kMedium, WindowReach::Reachable},
        {"elevated agent, system window", kHigh, kSystem, WindowReach::Elevated},
        {"medium agent, unreadable window", kMedium, std::nullopt, WindowReach::Unreadable},
        {"elevated agent, unreadable window", kHigh, std::nullopt, WindowReach::Unreadable},
        {"agent's own level unknown", std::nullopt, kSystem, WindowReach::Reachable},
        {"both unknown", std::nullopt, std::nullopt, WindowReach::Reachable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reachFromIntegrity(c.agent, c.window), c.reach) << c.name;
}

TEST(UnreachableWindowMessage, NamesTheWindowAndTheReason) {
    const struct {
        const char* name;
        WindowReach reach;
        std::string title;
        std::string message;
    } cases[] = {
        {"elevated", WindowReach::Elevated, "Administrator: Command Prompt",
         "the window \"Administrator: Command Prompt\"" + kElevatedTail},
        {"unreadable", WindowReach::Unreadable, "Registry Editor", "the window \"Registry Editor\"" + kUnreadableTail},
        {"untitled", WindowReach::Elevated, "", "a window without a title" + kElevatedTail},
        // The message goes into a Status object as it is: quotes, backslashes and control characters of the
        // title arrive escaped.
        {"escaped", WindowReach::Elevated, "C:\\Windows\\\"x\"\t\x01",
         "the window \"C:\\\\Windows\\\\\\\"x\\\"\\t\\u0001\"" + kElevatedTail},
        {"non-ASCII kept", WindowReach::Unreadable, "Ger\xC3\xA4te-Manager \xF0\x9F\x94\xA7",
         "the window \"Ger\xC3\xA4te-Manager \xF0\x9F\x94\xA7\"" + kUnreadableTail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unreachableWindowMessage(c.reach, c.title), c.message) << c.name;
}

// The escaped title is cut to 120 bytes, never inside a character or an escape, and "..." marks the cut.
TEST(UnreachableWindowMessage, LongTitlesAreCutAtACharacter) {
    const struct {
        const char* name;
        std::string title;
        std::string shown;
    } cases[] = {
        {"exactly the limit", std::string(120, 'a'), std::string(120, 'a')},
        {"one over", std::string(121, 'a'), std::string(120, 'a') + "..."},
        {"two-byte characters at the limit", repeat("\xC3\xA9", 60), repeat("\xC3\xA9", 60)},
        {"a two-byte character across the limit", "a" + repeat("\xC3\xA9", 60), "a" + repeat("\xC3\xA9", 59) + "..."},
        {"a four-byte character across the limit", std::string(118, 'a') + "\xF0\x9F\x94\xA7",
         std::string(118, 'a') + "..."},
        {"an escape across the limit", std::string(119, 'a') + "\"", std::string(119, 'a') + "..."},
        {"escapes up to the limit", std::string(60, '"'), repeat("\\\"", 60)},
        {"six-byte escapes", std::string(21, '\x02'), repeat("\\u0002", 20) + "..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unreachableWindowMessage(WindowReach::Elevated, c.title),
                  "the window \"" + c.shown + "\"" + kElevatedTail)
            << c.name;
    }
}

}  // namespace
