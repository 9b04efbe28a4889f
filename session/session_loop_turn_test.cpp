#include "session/session_loop.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "session/message_type.h"
#include "testing/session_fixture.h"

// The decisions of one turn of the session loop, each at its boundary: pacing, frames without content, the
// one-shot requests, and the sends whose failure ends the session.

namespace {

// Pacing is for 1 to 59 frames a second; from the last frame with content it sleeps what is left of the
// interval, counting the time that frame's encoding and sending took.
TEST(SessionLoopTurn, PacingSleepsTheRestOfTheIntervalFromOneToFiftyNineFramesASecond) {
    struct Case {
        uint32_t maxFps;
        int64_t sleep;  // every pacing sleep; 0: none
    };
    // Each frame: 5 ms of acquire, then one tile encoded in 4 ms.
    const Case cases[] = {{1, 996}, {2, 496}, {10, 96}, {30, 29}, {58, 13}, {59, 12}, {60, 0}, {0, 0}, {1000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxFps);
        Session s;
        s.control.streaming = true;
        s.control.maxFps = c.maxFps;
        s.jpeg.encodeCostMs = 4;
        s.run(3);
        const std::set<int64_t> sleeps(s.clock.sleeps.begin(), s.clock.sleeps.end());
        if (c.sleep == 0) {
            EXPECT_TRUE(sleeps.empty());
            EXPECT_GE(s.frameNumbers().size(), 300u);
        } else {
            EXPECT_EQ(sleeps, std::set<int64_t>{c.sleep});
            // The first frame is not paced: nothing came before it.
            EXPECT_EQ(s.clock.sleeps.size() + 1, s.frameNumbers().size());
        }
    }
}

// A turn whose frame has no content (only the pointer moved, or neither pixels nor a texture) releases it and
// goes on: the session lasts its time and captures on every turn.
TEST(SessionLoopTurn, FramesWithoutContentDoNotEndTheSession) {
    for (const bool pointerOnly : {true, false}) {
        SCOPED_TRACE(pointerOnly ? "pointer only" : "no pixels");
        Session s;
        s.control.streaming = true;
        CapturedFrame frame = s.capture.contentFrame();
        frame.pointerOnly = pointerOnly;
        s.capture.withPixels = false;
        s.capture.script = {{AcquireResult::Ok, frame, ""}};
        s.run(1);
        EXPECT_EQ(s.clock.nowMs() - FakeClock::kStart, 1000);
        EXPECT_EQ(s.capture.acquires, 200) << "5 ms each, unpaced: no frame with content";
        EXPECT_EQ(s.capture.releases, s.capture.acquires);
        EXPECT_TRUE(s.transport.sentOfType(kFrame).empty());
    }
}

// SelectDisplay is taken once: a later StartStream stores its own monitorId but does not move the capture.
TEST(SessionLoopTurn, ASelectDisplayIsTakenOnceAndAStartStreamMovesNothing) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 1280, 1024));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 1280, 1024, false, true, 100});
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    s.at(300, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(600, [&] { s.deliver(MessageType::StreamSettings, R"({"quality":50})"); });
    s.run(1);
    EXPECT_EQ(s.log.count("capture.switch"), 1u);
    EXPECT_EQ(s.capture.displayIndex(), 1u);
    EXPECT_FALSE(s.control.displaySwitchRequested);
    for (const auto& m : s.transport.sentOfType(kFrame))
        EXPECT_EQ(FrameHeaderView(m.payload).frameWidth(), 1280) << "every frame of the display selected";
}

// A SelectDisplay taken while the capture is down is dropped: no switch is tried, nothing is reported.
TEST(SessionLoopTurn, ASelectDisplayWhileTheCaptureIsDownIsDropped) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 1280, 1024));
    s.capture.openError = "desktop duplication is not available";
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    s.run(1);
    EXPECT_EQ(s.log.count("capture.switch"), 0u);
    EXPECT_FALSE(s.control.displaySwitchRequested);
    for (const std::string& status : s.statuses())
        EXPECT_EQ(status.find("monitor_switch"), std::string::npos) << status;
}

// Each send of the turn whose failure ends the session, and the Status sends, whose failure does not.
TEST(SessionLoopTurn, FailedSendsThatEndTheSessionAndThoseThatDoNot) {
    struct Case {
        const char* what;
        MessageType failing;
        MessageType asked;
        std::string payload;
        bool ends;
    };
    const Case cases[] = {
        {"Pong", MessageType::Pong, MessageType::Ping, "", true},
        {"ClipboardText", MessageType::ClipboardText, MessageType::ClipboardGet, "", true},
        {"a Status", MessageType::Status, MessageType::SelectDisplay, R"({"monitorId":7})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.clipboard.text = "local";
        s.transport.failSendsOfType(toByte(c.failing), 0, "send failed (0x00002efe)");
        s.at(100, [&] { s.deliver(c.asked, c.payload); });
        s.run(10);
        const int64_t lasted = s.clock.nowMs() - FakeClock::kStart;
        if (c.ends) {
            EXPECT_GE(lasted, 100);
            EXPECT_LE(lasted, 140) << "ended on the turn that sent it";
        } else {
            EXPECT_EQ(lasted, 10'000);
        }
        EXPECT_TRUE(s.transport.sentOfType(toByte(c.failing)).empty());
    }
}

// An indicator that cannot start is reported once, and the stream goes on.
TEST(SessionLoopTurn, AnIndicatorThatCannotStartIsReported) {
    Session s;
    s.indicator.startError = "CreateWindowExW failed (GetLastError=5)";
    s.at(100, [&] { s.deliver(MessageType::TechnicianJoined, "Ana"); });
    s.at(200, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.run(1);
    EXPECT_EQ(s.indicator.names, (std::vector<std::string>{"Ana"}));
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{
                  R"x({"code":"indicator","message":"CreateWindowExW failed (GetLastError=5)","recoverable":true})x"}));
    EXPECT_FALSE(s.transport.sentOfType(kFrame).empty());
}

// A clipboard that cannot be read is reported, and the session goes on: only a failed send of the text ends it.
TEST(SessionLoopTurn, AClipboardThatCannotBeReadIsReportedAndTheSessionGoesOn) {
    Session s;
    s.clipboard.readError = "OpenClipboard failed (GetLastError=5)";
    s.at(100, [&] { s.deliver(MessageType::ClipboardGet); });
    s.at(200, [&] { s.deliver(MessageType::Ping); });
    s.run(2);
    EXPECT_EQ(s.clock.nowMs() - FakeClock::kStart, 2000);
    EXPECT_EQ(
        s.statuses(),
        (std::vector<std::string>{
            R"x({"code":"clipboard_read","message":"OpenClipboard failed (GetLastError=5)","recoverable":true})x"}));
    EXPECT_EQ(s.transport.sentOfType(toByte(MessageType::Pong)).size(), 1u) << "requests after it are served";
}

}  // namespace
