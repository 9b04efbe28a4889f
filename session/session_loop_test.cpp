#include "session/session_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "session/message_type.h"
#include "testing/fake_input_sink.h"
#include "testing/fake_session_platform.h"
#include "testing/fake_transport.h"

namespace {

constexpr uint8_t kStatus = toByte(MessageType::Status);
constexpr uint8_t kFrame = toByte(MessageType::Frame);

// One session over fakes. Actions scheduled with at() run on the loop's thread when the fake clock
// passes their time, and wait until the receive thread has taken what they delivered.
struct Session {
    EventLog log;
    FakeClock clock;
    FakeTransport transport;
    SessionControl control;
    FakeSystemServices system{log};
    FakeClipboard clipboard;
    RecordingHooks hooks{log};
    FakeInputSink sink;
    FakeCapture capture{log, clock};
    FakeTileEncoder jpeg{log};
    FakeIndicator indicator{log};
    SessionArgs args{"portable", "interactive", true, false, 0};
    std::multimap<int64_t, std::function<void()>> actions;

    void at(int64_t offsetMs, std::function<void()> action) {
        actions.emplace(FakeClock::kStart + offsetMs, std::move(action));
    }
    void deliver(MessageType type, std::string payload = {}) {
        transport.deliver(toByte(type), std::move(payload));
        transport.waitReceiverIdle();
    }
    void run(int seconds) {
        args.timeLimitSeconds = seconds;
        clock.onTick = [this](int64_t now) {
            while (!actions.empty() && actions.begin()->first <= now) {
                auto action = std::move(actions.begin()->second);
                actions.erase(actions.begin());
                action();
            }
        };
        SessionPlatform platform;
        platform.clock = &clock;
        platform.system = &system;
        platform.clipboard = &clipboard;
        platform.hooks = &hooks;
        platform.inputSink = &sink;
        platform.capture = std::make_unique<BorrowedCapture>(capture, log);
        platform.jpeg = std::make_unique<BorrowedTileEncoder>(jpeg, log);
        platform.h264 = std::make_unique<FakeVideoEncoder>(log);
        platform.nv12 = std::make_unique<FakeNv12Converter>(log);
        platform.gdi = std::make_unique<FakeScreenGrab>(log);
        platform.indicator = std::make_unique<BorrowedIndicator>(indicator, log);
        runSession(transport, control, args, std::move(platform));
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& m : transport.sentOfType(kStatus))
            out.push_back(m.payload);
        return out;
    }
    // Frame numbers of the Frame messages sent, in order.
    std::vector<uint32_t> frameNumbers() const {
        std::vector<uint32_t> out;
        for (const auto& m : transport.sentOfType(kFrame)) {
            const auto* b = reinterpret_cast<const uint8_t*>(m.payload.data());
            out.push_back(uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]);
        }
        return out;
    }
};

TEST(SessionLoop, StartUpReportsWhatCouldNotStart) {
    Session s;
    s.capture.openError = "desktop duplication is not available";
    s.jpeg.initError = "the JPEG encoder is not available";
    testing::internal::CaptureStdout();
    s.run(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "capture init failed: desktop duplication is not available\n");
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{
                  R"({"code":"capture_init","message":"desktop duplication is not available","recoverable":true})",
                  R"({"code":"encoder_init","message":"the JPEG encoder is not available","recoverable":false})"}));
    EXPECT_EQ(s.log.count("hook.announceDisplays"), 0u);
}

TEST(SessionLoop, InputThreadThatCannotStartIsReported) {
    Session s;
    SessionPlatform platform;
    platform.clock = &s.clock;
    platform.system = &s.system;
    platform.clipboard = &s.clipboard;
    platform.hooks = &s.hooks;
    platform.capture = std::make_unique<BorrowedCapture>(s.capture, s.log);
    SessionArgs args{"portable", "interactive", false, false, 1};
    runSession(s.transport, s.control, args, std::move(platform));
    const auto statuses = s.statuses();
    ASSERT_EQ(statuses.size(), 2u);  // no encoder either
    EXPECT_EQ(
        statuses[1],
        R"({"code":"input_init","message":"could not start the input thread: input injection is not available","recoverable":true})");
}

TEST(SessionLoop, OpenedCaptureAnnouncesDisplaysAndPrintsTheWarmUpLine) {
    Session s;
    testing::internal::CaptureStdout();
    s.run(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "capture pre-warmed in 0 ms, 1920x1080 on Fake Adapter (luid 1A2B)\n");
    EXPECT_EQ(s.log.count("hook.announceDisplays"), 1u);
    EXPECT_TRUE(s.statuses().empty());
}

TEST(SessionLoop, TwoPingsBeforeATurnGiveOnePong) {
    Session s;
    s.at(100, [&] {
        s.deliver(MessageType::Ping);
        s.deliver(MessageType::Ping);
    });
    s.at(500, [&] { s.deliver(MessageType::Ping); });
    s.run(1);
    EXPECT_EQ(s.transport.sentOfType(toByte(MessageType::Pong)).size(), 2u);
    for (const auto& pong : s.transport.sentOfType(toByte(MessageType::Pong)))
        EXPECT_TRUE(pong.payload.empty());
}

TEST(SessionLoop, FailedPongEndsTheSession) {
    Session s;
    s.transport.failSendsOfType(toByte(MessageType::Pong), 0, "send failed (0x00002efe)");
    s.at(100, [&] { s.deliver(MessageType::Ping); });
    s.run(10);
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000);
}

TEST(SessionLoop, PacingFollowsMaxFpsAndTimeoutsAreNotPaced) {
    struct Case {
        uint32_t maxFps;
        size_t minFrames, maxFrames;  // frames with content in 2 simulated seconds
    };
    // Each acquire costs 5 ms of fake time: unpaced, about 400 frames fit in 2 s.
    const Case cases[] = {{10, 19, 21}, {30, 50, 61}, {0, 350, 401}, {60, 350, 401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxFps);
        Session s;
        s.control.streaming = true;
        s.control.maxFps = c.maxFps;
        s.run(2);
        const size_t frames = s.frameNumbers().size();
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        const auto numbers = s.frameNumbers();
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], i + 1);
    }
    Session timeouts;
    timeouts.control.streaming = true;
    timeouts.control.maxFps = 10;
    timeouts.capture.script = {{AcquireResult::Timeout, {}, ""}};
    timeouts.capture.acquireCostMs = 100;
    timeouts.run(2);
    EXPECT_TRUE(timeouts.clock.sleeps.empty()) << "a timeout is not a frame: no pacing sleep";
    EXPECT_GE(timeouts.capture.acquires, 19);
    EXPECT_EQ(timeouts.capture.lastTimeout, 100);
    EXPECT_EQ(timeouts.log.count("hook.primerStep"), static_cast<size_t>(timeouts.capture.acquires));
}

TEST(SessionLoop, JpegStepSendsEveryTileWithTheFramesNumberAndQuality) {
    Session s;
    s.control.streaming = true;
    s.control.quality = 0x150;  // low 8 bits: 0x50
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty = {Rect{0, 0, 10, 10}, Rect{100, 100, 200, 150}, Rect{1900, 1070, 2000, 1200}};
    frame.fullFrame = true;
    s.capture.script = {{AcquireResult::Ok, frame, ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    const auto frames = s.transport.sentOfType(kFrame);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(s.frameNumbers(), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(s.jpeg.lastQuality, 0x50);
    EXPECT_EQ(s.jpeg.lastFormat, 2);
    const auto* last = reinterpret_cast<const uint8_t*>(frames[2].payload.data());
    EXPECT_EQ(last[2], 1) << "full-frame flag";
    EXPECT_EQ((last[24] << 8) | last[25], 20) << "the tile is cut to the frame";
    EXPECT_EQ(frames[2].payload.size(), 28u + 100u);
    EXPECT_EQ(s.capture.releases, 1);
}

TEST(SessionLoop, FrameSendFailureStopsTheTilesAndEndsTheSession) {
    Session s;
    s.control.streaming = true;
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty = {Rect{0, 0, 10, 10}, Rect{20, 0, 30, 10}, Rect{40, 0, 50, 10}};
    s.capture.script = {{AcquireResult::Ok, frame, ""}};
    s.transport.failSendsOfType(kFrame, 1, "send failed (0x00002efe)");
    s.run(30);
    EXPECT_EQ(s.transport.sentOfType(kFrame).size(), 1u);
    EXPECT_EQ(s.jpeg.encodes, 2) << "the tile after the failed send is not encoded";
    EXPECT_EQ(s.capture.acquires, 1) << "the session ended after the failed frame";
    EXPECT_EQ(s.capture.releases, 1);
}

TEST(SessionLoop, EncodeFailuresSkipTheTile) {
    Session s;
    s.control.streaming = true;
    s.jpeg.failEncodes = true;
    s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    EXPECT_TRUE(s.transport.sentOfType(kFrame).empty());
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 1000) << "the session went on";
}

TEST(SessionLoop, FramesWithoutContentGoToThePrimerStep) {
    Session s;
    s.control.streaming = true;
    CapturedFrame pointer = s.capture.contentFrame();
    pointer.pointerOnly = true;
    s.capture.script = {{AcquireResult::Ok, pointer, ""}};
    s.run(1);
    EXPECT_TRUE(s.transport.sentOfType(kFrame).empty());
    EXPECT_EQ(s.log.count("hook.primerStep"), static_cast<size_t>(s.capture.acquires));
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
}

TEST(SessionLoop, HooksJoinAtTheirPoints) {
    {
        // Access lost: recovery is asked; when it fails, the following turns retry the capture.
        Session s;
        s.control.streaming = true;
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost (0x887a0026)"}};
        s.run(1);
        EXPECT_EQ(s.capture.acquires, 1);
        EXPECT_EQ(s.log.count("hook.recoverCapture:access lost"), 1u);
        EXPECT_GE(s.log.count("hook.captureRetry"), 5u);
        for (int64_t sleep : s.clock.sleeps)
            EXPECT_EQ(sleep, 100) << "a retry without a capture waits 100 ms";
    }
    {
        // codec 3 offers the frame to the H.264 step first; a frame it handles does not reach the tiles.
        Session s;
        s.control.streaming = true;
        s.control.codec = 3;
        s.hooks.h264Handles = true;
        s.run(1);
        EXPECT_GT(s.log.count("hook.h264Step"), 0u);
        EXPECT_EQ(s.jpeg.encodes, 0);
        EXPECT_EQ(s.log.count("hook.stallWatch"), static_cast<size_t>(s.capture.acquires));
    }
    {
        // A stall rebuild ends the turn before the frame is used.
        Session s;
        s.control.streaming = true;
        s.hooks.stallRebuilds = true;
        s.capture.script = {{AcquireResult::Timeout, {}, ""}};
        s.run(1);
        EXPECT_EQ(s.log.count("hook.primerStep"), 0u);
    }
    {
        // Fatal ends the session.
        Session s;
        s.control.streaming = true;
        s.capture.script = {{AcquireResult::Fatal, {}, "fatal"}};
        s.run(30);
        EXPECT_EQ(s.capture.acquires, 1);
    }
}

TEST(SessionLoop, SelectDisplay) {
    {
        Session s;  // the display already captured: nothing happens
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":0})"); });
        s.run(1);
        EXPECT_EQ(s.log.count("capture.switch"), 0u);
        EXPECT_EQ(s.log.count("hook.refreshLayout"), 0u);
        EXPECT_TRUE(s.statuses().empty());
    }
    {
        Session s;  // a display that does not exist
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":5})"); });
        s.run(1);
        EXPECT_EQ(s.statuses(),
                  (std::vector<std::string>{
                      R"({"code":"monitor_switch","message":"display 5 does not exist","recoverable":true})"}));
        EXPECT_EQ(s.control.monitorId, 0u);
        EXPECT_EQ(s.log.count("hook.refreshLayout"), 1u);
    }
    {
        Session s;  // another display: switched, the injector follows, a primer is asked for
        s.capture.outputs.push_back(OutputInfo{1920, -200, 1280, 1024, "Fake Adapter", 0x1A2B});
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
        s.run(1);
        EXPECT_EQ(s.capture.displayIndex(), 1u);
        EXPECT_TRUE(s.control.primePending);
        EXPECT_EQ(s.log.count("hook.refreshLayout"), 1u);
        EXPECT_TRUE(s.statuses().empty());
    }
}

TEST(SessionLoop, LayoutChangeIsNoticedWithinASecond) {
    Session s;
    s.at(2000, [&] { s.system.monitors = 2; });
    s.run(4);
    EXPECT_EQ(s.log.count("hook.refreshLayout"), 1u);
    EXPECT_TRUE(s.control.primePending);
}

TEST(SessionLoop, PowerRequestFollowsStreaming) {
    Session s;
    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(1000, [&] { s.deliver(MessageType::StopStream); });
    s.at(1500, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.run(2);
    EXPECT_EQ(s.system.power, (std::vector<bool>{true, false, true, false}));
}

TEST(SessionLoop, IndicatorOnlyWhileStreaming) {
    Session s;
    s.at(100, [&] { s.deliver(MessageType::TechnicianJoined, "Ana"); });
    s.at(500, [&] {
        EXPECT_EQ(s.log.count("indicator.start"), 0u) << "not while idle";
        s.deliver(MessageType::StartStream, "{}");
    });
    s.run(1);
    EXPECT_EQ(s.indicator.names, (std::vector<std::string>{"Ana"}));
}

TEST(SessionLoop, ClipboardRequests) {
    Session s;
    s.clipboard.text = "local text";
    s.at(100, [&] {
        s.deliver(MessageType::ClipboardSet, "from technician");
        s.deliver(MessageType::ClipboardGet);
    });
    s.run(1);
    EXPECT_EQ(s.clipboard.writes, (std::vector<std::string>{"from technician"}));
    const auto texts = s.transport.sentOfType(toByte(MessageType::ClipboardText));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].payload, "from technician");
    EXPECT_TRUE(s.control.pendingClipboard.empty());

    Session failing;
    failing.clipboard.readError = "OpenClipboard failed with 5";
    failing.clipboard.writeError = "SetClipboardData failed with 5";
    failing.at(100, [&] {
        failing.deliver(MessageType::ClipboardSet, "x");
        failing.deliver(MessageType::ClipboardGet);
    });
    failing.run(1);
    EXPECT_EQ(failing.statuses(),
              (std::vector<std::string>{
                  R"({"code":"clipboard_write","message":"SetClipboardData failed with 5","recoverable":true})",
                  R"({"code":"clipboard_read","message":"OpenClipboard failed with 5","recoverable":true})"}));
    EXPECT_TRUE(failing.transport.sentOfType(toByte(MessageType::ClipboardText)).empty());
}

TEST(SessionLoop, TimeLimit) {
    Session s;
    s.run(5);
    const int64_t ran = s.clock.nowMs() - FakeClock::kStart;
    EXPECT_GE(ran, 5000);
    EXPECT_LT(ran, 5100);
}

TEST(SessionLoop, NoTimeLimitRunsUntilTheSessionEnds) {
    Session s;
    // The receive thread ends on EndSession, so there is no waiting for it to take the next message.
    s.at(60'000, [&] { s.transport.deliver(toByte(MessageType::EndSession)); });
    s.run(0);
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 60'000);
}

TEST(SessionLoop, EndSequenceOrder) {
    Session s;
    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(300, [&] { s.transport.deliver(toByte(MessageType::EndSession)); });
    s.run(0);
    std::vector<std::string> tail;
    bool started = false;
    for (const auto& e : s.log.events) {
        started = started || e == "power.release";
        if (started)
            tail.push_back(e);
    }
    EXPECT_EQ(tail, (std::vector<std::string>{"power.release", "indicator.disconnected", "nv12.destroy", "h264.destroy",
                                              "jpeg.destroy", "capture.close", "capture.destroy", "com.uninit",
                                              "indicator.wait", "indicator.destroy", "gdi.destroy"}));
    EXPECT_FALSE(s.transport.isOpen());
    EXPECT_EQ(s.sink.releaseCount(), 1) << "the injector stopped";
}

TEST(SessionLoop, ComIsLeftAloneWhenTheCallerDidNotInitialiseIt) {
    Session s;
    s.args.comInitialized = false;
    s.run(1);
    EXPECT_EQ(s.log.count("com.uninit"), 0u);
}

TEST(SessionLoop, InputReachesTheInjectorWithTheCapturedOutputAsTarget) {
    Session s;
    s.capture.outputs[0] = OutputInfo{-1280, 0, 1280, 1024, "", 0};
    std::string payload = {0, 1};
    payload += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    s.at(100, [&] { s.deliver(MessageType::InputEvents, payload); });
    s.run(1);
    const auto calls = s.sink.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target.left, -1280);
    EXPECT_EQ(calls[0].target.width, 1280u);
}

}  // namespace
