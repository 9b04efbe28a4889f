// Keeping the picture alive: primers, rebuilds, the retry while the capture is down, the stall watch and
// the display fallback, driven through the session loop with fakes and the fake clock.

#include <gtest/gtest.h>

#include "testing/capturing_log.h"
#include "testing/hang_watchdog.h"
#include "testing/session_fixture.h"

namespace {

// The sessions run on the fake clock: a loop that stops advancing it would never end.
[[maybe_unused]] const bool kWatched = HangWatchdog::watch("CaptureRecovery", std::chrono::seconds(60));

const std::string kRebuild = R"({"code":"rebuild","message":"DuplicateOutput: E_ACCESSDENIED","recoverable":true})";
const std::string kRebuildFatal =
    R"({"code":"rebuild","message":"DuplicateOutput: E_ACCESSDENIED","recoverable":false})";
const std::string kRecovered = R"({"code":"capture_recovered","message":"","recoverable":true})";

TEST(CaptureRecovery, AccessLostAndReopenedSendsAPrimerOnTheNextQuietTurn) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    EXPECT_EQ(s.capture.reopens, 1);
    EXPECT_EQ(s.primers(), 1u);
    EXPECT_TRUE(s.statuses().empty());
}

TEST(CaptureRecovery, AccessLostAndDownReportsOnceThenPrimesEveryTwoSecondsThenRecovers) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    // recoverCapture fails, then the retries fail for about 9 s, then one succeeds.
    s.capture.reopenResults = {false};
    s.at(9000, [&] { s.capture.reopenResults = {true}; });
    s.run(12);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kRebuild, kRecovered}));
    // A primer of the primary display at the first failed retry and then about every 2 s until 9 s, and one
    // more after the recovery.
    EXPECT_GE(s.primers(), 5u);
    EXPECT_LE(s.primers(), 7u);
    EXPECT_EQ(s.primerGrab.grabs.front().width, 1920u);
    EXPECT_TRUE(s.primerGrab.grabs.front().outputName.empty()) << "the primary display while the capture is down";
}

TEST(CaptureRecovery, GivesUpAfterThirtySecondsAndSendsNothingMore) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}};
    s.capture.reopenResults = {false};
    s.capture.acquireCostMs = 0;
    s.run(0);
    // The first retry fails at once, each failed retry waits 100 ms, and only strictly more than 30000 ms
    // after the first failure gives up: 30000 ms after it there is one more wait.
    EXPECT_EQ(s.clock.nowMs() - FakeClock::kStart, 30100);
    const auto statuses = s.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], kRebuild);
    EXPECT_EQ(statuses[1], kRebuildFatal);
    const auto sent = s.transport.sent();
    EXPECT_EQ(sent.back().payload, kRebuildFatal) << "nothing follows the final rebuild status";
    EXPECT_FALSE(s.transport.isOpen());
}

TEST(CaptureRecovery, PrimersWhileDownAreStrictlyMoreThanTwoSecondsApart) {
    Session s;
    s.control.streaming = true;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.capture.reopenResults = {false};
    s.run(9);
    std::vector<int64_t> at;
    for (const auto& m : s.transport.sentOfType(kFrame))
        at.push_back(static_cast<int64_t>(FrameHeaderView(m.payload).time()) - FakeClock::kStart);
    // Retries every 100 ms: 2000 ms after a primer is not yet more than 2000 ms.
    EXPECT_EQ(at, (std::vector<int64_t>{0, 2100, 4200, 6300, 8400}));
}

TEST(CaptureRecovery, StartUpFailureThenReopenSendsRecoveredWithoutARebuild) {
    Session s;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.control.streaming = true;
    s.run(1);
    const auto statuses = s.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], R"({"code":"capture_init","message":"DuplicateOutput: E_NOTIMPL","recoverable":true})");
    EXPECT_EQ(statuses[1], kRecovered);
}

TEST(CaptureRecovery, FailedRebuildFollowedByASuccessfulReopenSendsNoStatus) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    s.capture.reopenResults = {false, true};
    s.run(1);
    EXPECT_EQ(s.capture.reopens, 2);
    EXPECT_TRUE(s.statuses().empty());
}

TEST(CaptureRecovery, PrimerWithZeroScreenMetricsSendsNothingAndIsNotRetried) {
    Session s;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.capture.reopenResults = {false};
    s.system.primaryWidth = 0;
    s.control.streaming = true;
    s.run(1);
    EXPECT_TRUE(s.transport.sentOfType(kFrame).empty());
    EXPECT_TRUE(s.primerGrab.grabs.empty());
    EXPECT_FALSE(s.control.primePending) << "the request was used up";
}

TEST(CaptureRecovery, PrimerFailureIsReportedAndTheSessionGoesOn) {
    Session s;
    s.primerGrab.grabError = "BitBlt failed (GetLastError=5)";
    s.control.streaming = true;
    s.control.primePending = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    s.run(2);
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{
                  R"j({"code":"primer","message":"BitBlt failed (GetLastError=5)","recoverable":true})j"}));
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 2000);
}

TEST(CaptureRecovery, StallForcesOnePrimerAfterThreeSecondsAndOneRebuildAfterTen) {
    Session s;
    s.control.streaming = true;
    s.jpeg.failEncodes = true;  // frames keep coming, nothing is sent
    s.primerGrab.grabError = "gdi unavailable";
    s.control.maxFps = 0;  // unpaced: every turn is one acquire of 1 ms
    s.capture.acquireCostMs = 1;
    CapturingLog logged(LogLevel::Normal);
    s.run(15);
    const std::string out = logged.text();
    size_t forced = 0, rebuilt = 0;
    for (size_t at = out.find("forcing a full frame"); at != std::string::npos;
         at = out.find("forcing a full frame", at + 1))
        ++forced;
    for (size_t at = out.find("rebuilding capture"); at != std::string::npos;
         at = out.find("rebuilding capture", at + 1))
        ++rebuilt;
    EXPECT_EQ(forced, 1u) << out;
    EXPECT_EQ(rebuilt, 1u) << out;
    EXPECT_EQ(s.capture.reopens, 1);
    // Strictly more than the thresholds, and noticed on the first turn past them.
    const auto msAfter = [&](const char* text) {
        const size_t at = out.rfind("stall recovery: ", out.find(text));
        return std::stoll(out.substr(at + 16));
    };
    EXPECT_EQ(msAfter("forcing a full frame"), 3001);
    EXPECT_EQ(msAfter("rebuilding capture"), 10001);
}

TEST(CaptureRecovery, StreamingThatSendsTilesIsNeverAStall) {
    Session s;
    s.control.streaming = true;
    CapturingLog logged(LogLevel::Normal);
    s.run(15);
    const std::string out = logged.text();
    EXPECT_EQ(out.find("stall recovery"), std::string::npos) << out;
    EXPECT_EQ(s.capture.reopens, 0);
    EXPECT_GT(s.transport.sentOfType(kFrame).size(), 300u);
}

TEST(CaptureRecovery, ANewStallAfterProgressForcesAPrimerAgain) {
    Session s;
    s.control.streaming = true;
    s.control.maxFps = 0;
    s.capture.acquireCostMs = 1;
    s.jpeg.failEncodes = true;
    s.primerGrab.grabError = "gdi unavailable";
    // One tile goes out at 5 s: a progress mark between two stalls.
    s.at(5000, [&] { s.jpeg.failEncodes = false; });
    s.at(5001, [&] { s.jpeg.failEncodes = true; });
    CapturingLog logged(LogLevel::Normal);
    s.run(9);
    const std::string out = logged.text();
    size_t forced = 0;
    for (size_t at = out.find("forcing a full frame"); at != std::string::npos;
         at = out.find("forcing a full frame", at + 1))
        ++forced;
    EXPECT_EQ(forced, 2u) << out;
}

TEST(CaptureRecovery, ASecondLossPrimesAtItsFirstFailedRetry) {
    Session s;
    s.control.streaming = true;
    s.capture.acquireCostMs = 1;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    s.capture.reopenResults = {false, false, true};
    // A second loss 1 s after the first: its first failed retry sends a primer at once, not 2 s after the
    // first loss's primer.
    s.at(1000, [&] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false, false, true};
    });
    s.run(2);
    std::vector<int64_t> at;
    for (const auto& m : s.transport.sentOfType(kFrame))
        at.push_back(static_cast<int64_t>(FrameHeaderView(m.payload).time()) - FakeClock::kStart);
    // Each loss: the failed retry right after the acquire that lost access primes at once, the recovery
    // 100 ms later asks for one more.
    EXPECT_EQ(at, (std::vector<int64_t>{1, 102, 1000, 1101}));
}

TEST(CaptureRecovery, AnIdleScreenIsNotAStall) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    s.capture.acquireCostMs = 100;
    CapturingLog logged(LogLevel::Normal);
    s.run(15);
    const std::string out = logged.text();
    EXPECT_EQ(out.find("stall"), std::string::npos) << out;
    EXPECT_EQ(s.capture.reopens, 0);
}

TEST(CaptureRecovery, UnpluggedDisplayFallsBackToThePrimaryAndReportsOnce) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 2560, 1440));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 2560, 1440, false, true, 125});
    s.system.monitors = 2;
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    s.at(2000, [&] {
        s.displays.displays.pop_back();
        s.system.monitors = 1;
    });
    s.run(4);
    EXPECT_EQ(s.capture.displayIndex(), 0u);
    EXPECT_EQ(s.control.monitorId, 0u);
    const auto layouts = s.layouts();
    ASSERT_EQ(layouts.size(), 3u);  // start-up, the switch to 1, the fallback
    EXPECT_EQ(layouts[2].rfind(R"({"active":0,"monitors":[{"id":0,)", 0), 0u) << layouts[2];
    EXPECT_EQ(layouts[2].find(R"("id":1)"), std::string::npos);
}

TEST(CaptureRecovery, UnpluggedWhileStreamingMovesToThePrimaryWithinASecondAndKeepsStreaming) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 2560, 1440));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 2560, 1440, false, true, 125});
    s.control.streaming = true;
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    s.at(2000, [&] {
        // The display goes: the duplication loses access and the gone display cannot be reopened. The layout
        // signature does not change before the capture notices.
        s.displays.displays.pop_back();
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false};
    });
    s.at(3000, [&] {
        EXPECT_EQ(s.capture.displayIndex(), 0u) << "on the primary display within a second";
        EXPECT_EQ(s.control.monitorId, 0u);
    });
    s.run(40);
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 40000) << "the session did not give up";
    EXPECT_TRUE(s.statuses().empty());
    const auto layouts = s.layouts();
    ASSERT_EQ(layouts.size(), 3u);  // start-up, the switch to 1, the fallback
    EXPECT_EQ(layouts[2].rfind(R"({"active":0,"monitors":[{"id":0,)", 0), 0u) << layouts[2];
    EXPECT_GE(s.primers(), 1u) << "the picture of the new display";
}

TEST(CaptureRecovery, WhileDownTheDisplayListIsReadAgainOnlyAfterALayoutChange) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 2560, 1440));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 2560, 1440, false, true, 125});
    s.system.monitors = 2;
    s.control.streaming = true;
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    // Access is lost while display 1 is still listed: the capture stays down on it.
    s.at(2000, [&] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false};
    });
    size_t listingsAt2500 = 0;
    s.at(2500, [&] { listingsAt2500 = s.log.count("displays.enumerate"); });
    s.at(4500, [&] {
        EXPECT_EQ(s.log.count("displays.enumerate"), listingsAt2500) << "no listing on every failed retry";
        EXPECT_EQ(s.capture.displayIndex(), 1u);
        // Now display 1 goes, and the layout signature says so.
        s.displays.displays.pop_back();
        s.system.monitors = 1;
    });
    s.at(5700, [&] { EXPECT_EQ(s.capture.displayIndex(), 0u) << "on the primary display within a second"; });
    s.run(7);
    EXPECT_EQ(s.control.monitorId, 0u);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kRebuild, kRecovered}));
}

TEST(CaptureRecovery, InjectorTargetFollowsThePicture) {
    // The capture never opens: the primer's primary-display rectangle is the only target.
    Session s;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.capture.reopenResults = {false};
    s.system.primaryWidth = 1600;
    s.system.primaryHeight = 900;
    std::string move = {0, 1};
    move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(500, [&] { s.deliver(MessageType::InputEvents, move); });
    s.run(1);
    const auto calls = s.inputSink.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, (InputTarget{0, 0, 1600, 900}));
}

}  // namespace

namespace {

// After each event that moves the picture, the next input batch is mapped onto the new output.
TEST(CaptureRecovery, InjectorTargetIsSetWhereverThePictureMoves) {
    std::string move = {0, 1};
    move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    const OutputInfo moved = fakeOutput(-1280, 40, 1280, 1024);
    struct Case {
        const char* name;
        std::function<void(Session&)> arrange;  // before the run
        std::function<void(Session&)> event;    // at 1 s
    };
    const Case cases[] = {
        {"display switch",
         [&](Session& s) {
             s.capture.outputs.push_back(moved);
             s.displays.displays.push_back(DisplayInfo{1, "display1", -1280, 40, 1280, 1024, false, true, 100});
         },
         [](Session& s) { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); }},
        {"layout change", [](Session&) {},
         [&](Session& s) {
             s.capture.outputs[0] = moved;
             s.system.width = 2560;
         }},
        {"rebuild after access lost",
         [](Session& s) {
             s.control.streaming = true;
             s.capture.script = {{AcquireResult::Timeout, {}, ""}};
         },
         [&](Session& s) {
             s.capture.outputs[0] = moved;
             s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
         }},
        {"successful retry",
         [](Session& s) {
             s.capture.openError = "DuplicateOutput: E_NOTIMPL";
             s.capture.reopenResults = {false};
             s.control.streaming = true;
         },
         [&](Session& s) {
             s.capture.outputs[0] = moved;
             s.capture.reopenResults = {true};
         }},
        {"stall rebuild",
         [](Session& s) {
             s.control.streaming = true;
             s.jpeg.failEncodes = true;
         },
         [&](Session& s) { s.capture.outputs[0] = moved; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        c.arrange(s);
        s.at(1000, [&] { c.event(s); });
        // The stall rebuild comes 10 s into the stall; every other event is taken within a turn or two.
        s.at(12'000, [&] { s.deliver(MessageType::InputEvents, move); });
        s.run(13);
        const auto calls = s.inputSink.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().target, (InputTarget{-1280, 40, 1280, 1024}));
    }
}

// A failed SelectDisplay whose layout refresh finds the captured display gone moves the capture to the primary
// display, and with it everything that follows the picture: the input target, a primer, a new H.264 encoder.
TEST(CaptureRecovery, AFallbackAfterAFailedSwitchMovesInputPrimerAndEncoderWithThePicture) {
    std::string move = {0, 1};
    move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    Session s;
    // Two displays of one size, so that only the move itself can start a new encoder.
    s.capture.outputs.push_back(fakeOutput(1920, 0, 1920, 1080));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 1920, 1080, false, true, 100});
    s.control.streaming = true;
    s.control.codec = 3;
    s.h264.softwareAvailable = true;
    s.capture.acquireCostMs = 50;
    s.capture.script.clear();
    for (int i = 0; i < 150; ++i) {
        s.capture.script.push_back({AcquireResult::Ok, s.capture.contentFrame(), ""});
        s.capture.script.push_back({AcquireResult::Timeout, {}, ""});
    }
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    // Display 1 leaves the list, the virtual screen keeps its size (no layout change is seen), and the capture
    // has not noticed yet.
    s.at(2000, [&] { s.displays.displays.pop_back(); });
    size_t initsBefore = 0, primersBefore = 0;
    s.at(2900, [&] {
        initsBefore = s.h264.inits.size();
        primersBefore = s.primers();
    });
    s.at(3000, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":5})"); });
    s.at(6000, [&] { s.deliver(MessageType::InputEvents, move); });
    s.run(7);
    EXPECT_EQ(s.capture.displayIndex(), 0u);
    EXPECT_EQ(s.control.monitorId, 0u);
    const auto calls = s.inputSink.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().target, (InputTarget{0, 0, 1920, 1080})) << "the input follows the picture";
    EXPECT_EQ(s.h264.inits.size(), initsBefore + 1) << "one new encoder for the new surface";
    EXPECT_EQ(s.primers(), primersBefore + 1) << "one primer of the new display";
}

}  // namespace

#include "capture/fallback_capture.h"
#include "capture/gdi_capture.h"
#include "testing/fake_picture_grab.h"

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The milliseconds a "stall recovery: %lld ms with no tile, <what>" line gives, or -1 without one.
long long stallMs(const std::string& out, const std::string& what) {
    const size_t end = out.find(what);
    if (end == std::string::npos)
        return -1;
    const size_t at = out.rfind("stall recovery: ", end);
    return std::stoll(out.substr(at + 16));
}

// Where the session's pictures come from: the scripted duplication, or the GDI capture behind a duplication
// that never opens (the GDI capture build under Wine), grabbing a screen the test paints. The painted screen
// is small: the stall watch does not depend on its size, and every grab copies and compares all of it.
struct StreamSession : Session {
    static constexpr uint32_t kScreenWidth = 320, kScreenHeight = 180;

    explicit StreamSession(bool gdiCapture) : gdiCapture(gdiCapture) {
        if (gdiCapture) {
            capture.openError = "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001";
            capture.reopenResults = {false};
            capture.reopenError = capture.openError;
        }
    }
    // From `fromMs` on, the screen changes every 50 ms.
    void changeScreen(int64_t fromMs, int64_t untilMs) {
        if (!gdiCapture) {
            at(fromMs, [this] { capture.script = {{AcquireResult::Ok, capture.contentFrame(), ""}}; });
            return;
        }
        for (int64_t t = fromMs; t < untilMs; t += 50)
            at(t, [this, t] {
                screen.paint(kScreenWidth, static_cast<uint32_t>(t / 50 % kScreenWidth), 7, static_cast<uint8_t>(t));
            });
    }
    void runIt(int seconds) {
        if (gdiCapture)
            run(seconds, lendSessionPlatform(*this, fallback));
        else
            run(seconds);
    }

    bool gdiCapture;
    FakePictureGrab screen{clock};
    GdiCapture gdiFallback{screen,
                           [](uint32_t, OutputInfo& output, std::string&) {
                               output = fakeOutput(0, 0, kScreenWidth, kScreenHeight);
                               output.outputName = L"\\\\.\\DISPLAY1";
                               return true;
                           },
                           [](const OutputInfo&, Rect& bounds, std::string&) {
                               bounds = Rect{0, 0, kScreenWidth, kScreenHeight};
                               return true;
                           },
                           clock};
    FallbackCapture fallback{capture, gdiFallback, clock};
};

// The stall watch counts from the first capture of a stream: a minute without a stream, before the first one
// or between two, is no stall.
TEST(CaptureRecovery, AStreamStartedAfterAnIdleMinuteIsNoStall) {
    for (bool gdiCapture : {false, true}) {
        for (bool restart : {false, true}) {
            for (bool changing : {false, true}) {
                SCOPED_TRACE(std::string(gdiCapture ? "GDI capture" : "duplication") +
                             (restart ? ", after a quiet stream" : ", first stream") +
                             (changing ? ", changing" : ", quiet"));
                StreamSession s(gdiCapture);
                // The duplication's first frame after an open is a whole one; then the screen is still.
                s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""},
                                    {AcquireResult::Timeout, {}, ""}};
                const int64_t streamAt = restart ? 65'000 : 60'000;
                if (restart) {
                    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
                    s.at(5'000, [&] { s.deliver(MessageType::StopStream); });
                }
                if (changing)
                    s.changeScreen(streamAt, streamAt + 20'000);
                s.at(streamAt, [&] { s.deliver(MessageType::StartStream, "{}"); });
                CapturingLog logged(LogLevel::Normal);
                s.runIt(static_cast<int>(streamAt / 1000) + 20);
                const std::string out = logged.text();
                EXPECT_EQ(out.find("stall recovery"), std::string::npos) << out;
                EXPECT_EQ(s.capture.reopens, 0);
                EXPECT_EQ(s.log.count("capture.reopen"), 0u);
                if (changing) {
                    EXPECT_GT(s.jpeg.encodes, 100);
                } else {
                    EXPECT_GE(s.primers(), 1u) << "the stream's primer";
                }
            }
        }
    }
}

// A real stall after the idle minute still forces a primer after 3 s and rebuilds after 10 s, counted from the
// stream's first capture.
TEST(CaptureRecovery, AStallAfterAnIdleMinuteIsCountedFromTheStreamsStart) {
    for (bool gdiCapture : {false, true}) {
        SCOPED_TRACE(gdiCapture ? "GDI capture" : "duplication");
        StreamSession s(gdiCapture);
        s.jpeg.failEncodes = true;                   // frames with content keep coming, nothing is sent
        s.primerGrab.grabError = "gdi unavailable";  // nor a primer
        s.changeScreen(60'000, 80'000);
        s.at(60'000, [&] { s.deliver(MessageType::StartStream, R"({"maxFps":0})"); });
        CapturingLog logged(LogLevel::Normal);
        s.runIt(80);
        const std::string out = logged.text();
        EXPECT_EQ(occurrences(out, "forcing a full frame"), 1u) << out;
        EXPECT_EQ(occurrences(out, "rebuilding capture"), 1u) << out;
        // Noticed on the first turn past each threshold: within one turn (an acquire, or a grab and its pacing).
        EXPECT_GT(stallMs(out, "forcing a full frame"), 3000);
        EXPECT_LT(stallMs(out, "forcing a full frame"), 3100);
        EXPECT_GT(stallMs(out, "rebuilding capture"), 10000);
        EXPECT_LT(stallMs(out, "rebuilding capture"), 10100);
        // One rebuild: the duplication reopens, or, behind the GDI capture, opens afresh.
        EXPECT_EQ(s.log.count(gdiCapture ? "capture.open" : "capture.reopen"), 1u + gdiCapture);
    }
}

// Turns with the capture down capture nothing either: the picture that comes back after a long loss is no stall.
TEST(CaptureRecovery, TheFirstFramesAfterALongLossAreNoStall) {
    Session s;
    s.control.streaming = true;
    s.primerGrab.grabError = "gdi unavailable";  // no primer goes out while the capture is down
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"},
                        {AcquireResult::Ok, s.capture.contentFrame(), ""}};
    s.capture.reopenResults = {false};
    s.at(20'000, [&] { s.capture.reopenResults = {true}; });
    CapturingLog logged(LogLevel::Normal);
    s.run(30);
    const std::string out = logged.text();
    EXPECT_EQ(out.find("stall recovery"), std::string::npos) << out;
    EXPECT_EQ(s.statuses().back(), kRecovered);
    EXPECT_GT(s.jpeg.encodes, 100);
}

}  // namespace

namespace {

std::string statusOf(const char* code, const std::string& message, bool recoverable) {
    return std::string(R"({"code":")") + code + R"(","message":")" + message + R"(","recoverable":)" +
           (recoverable ? "true" : "false") + "}";
}

// A session whose capture loses access at 1 s (a desktop switch) and then cannot be reopened, failing with
// `failure`, until `backAtMs` (0: never).
struct LostSession : Session {
    LostSession(int32_t failure, const std::string& error, int64_t backAtMs) {
        control.streaming = true;
        capture.acquireCostMs = 1;
        capture.script = {{AcquireResult::Timeout, {}, ""}};
        at(1000, [this, failure, error] {
            capture.script = {{AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST"},
                              {AcquireResult::Timeout, {}, ""}};
            capture.reopenResults = {false};
            capture.reopenError = error;
            capture.reopenFailureCode = failure;
            capture.openError = error;  // the cheap retries fail alike
            capture.openFailureCode = failure;
        });
        if (backAtMs > 0) {
            at(backAtMs, [this] {
                capture.reopenResults = {true};
                capture.openError.clear();
            });
        }
    }
};

constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005);
const std::string kDenied = "IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not permitted on this desktop or session";

// A UAC prompt, the lock screen, a session away: the reopen fails with a code that says the desktop will be back.
// The session waits for it however long it takes, tells the technician once, retries every 500 ms through the
// cheap retry, and the picture comes back by itself.
TEST(CaptureRecovery, WhileTheDesktopIsAwayTheSessionWaitsForItWithoutGivingUp) {
    struct Case {
        int32_t failure;
        const char* error;
    };
    const Case cases[] = {
        {kAccessDenied, kDenied.c_str()},
        {static_cast<int32_t>(0x887A0028),
         "IDXGIOutput1::DuplicateOutput: DXGI_ERROR_SESSION_DISCONNECTED - the session has no attached display"},
        {static_cast<int32_t>(0x887A0022),
         "IDXGIOutput1::DuplicateOutput: DXGI_ERROR_NOT_CURRENTLY_AVAILABLE - too many duplications already active"},
        {static_cast<int32_t>(0x887A0004),
         "IDXGIOutput1::DuplicateOutput: DXGI_ERROR_UNSUPPORTED - duplication unsupported by this adapter or driver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Back after five minutes.
        LostSession s(c.failure, c.error, 301'000);
        s.primerGrab.grabError = "BitBlt failed (GetLastError=5)";  // the GDI grab fails on a secure desktop too
        s.at(301'000, [&] { s.primerGrab.grabError.clear(); });
        size_t retriesAt300s = 0;
        s.at(300'000, [&] { retriesAt300s = s.log.count("capture.retry"); });
        CapturingLog logged(LogLevel::Normal);
        s.run(310);
        const std::string out = logged.text();
        EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 310'000) << "the session did not give up";
        EXPECT_EQ(s.statuses(), (std::vector<std::string>{statusOf("secure_desktop", c.error, true), kRecovered}))
            << "one status while away (no primer failures), one when the picture is back";
        EXPECT_EQ(occurrences(out, "capture: the desktop is not available, waiting for it: "), 1u) << out;
        // The first reopen after the loss tells what failed; from then on the cheap retry, every 500 ms.
        EXPECT_EQ(s.capture.reopens, 2) << "the rebuild at the loss and the first retry";
        EXPECT_GE(retriesAt300s, 595u);
        EXPECT_LE(retriesAt300s, 600u);
        // A primer is tried on the first retry more than 2 s after the last: every 2.5 s.
        EXPECT_GE(s.primerGrab.grabs.size(), 119u);
        EXPECT_LE(s.primerGrab.grabs.size(), 123u);
        EXPECT_GE(s.primers(), 1u) << "the picture came back";
        EXPECT_EQ(s.transport.sentOfType(kFrame).size(), s.primers()) << "while it was away, nothing was sent";
    }
}

// Other failures give up after 30 s as before; the time the desktop was away does not count.
TEST(CaptureRecovery, OtherReopenFailuresGiveUpAfterThirtySecondsOfTheirOwn) {
    const std::string notImpl = "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001";
    struct Case {
        const char* what;
        int32_t failure;
        int64_t awayFromMs, awayUntilMs;  // a stretch with the desktop away in the middle; 0: none
        int64_t endsAtMs;                 // when the session gives up
        std::vector<std::string> statuses;
    };
    const Case cases[] = {
        {"E_NOTIMPL",
         static_cast<int32_t>(0x80004001),
         0,
         0,
         31'100,
         {statusOf("rebuild", notImpl, true), statusOf("rebuild", notImpl, false)}},
        {"no HRESULT (a GDI failure)",
         0,
         0,
         0,
         31'100,
         {statusOf("rebuild", notImpl, true), statusOf("rebuild", notImpl, false)}},
        {"device removed",
         static_cast<int32_t>(0x887A0005),
         0,
         0,
         31'100,
         {statusOf("rebuild", notImpl, true), statusOf("rebuild", notImpl, false)}},
        // 10 s of failures, two minutes away, then 20 s more: 30 s in all.
        {"a failure, the desktop away, the failure again",
         static_cast<int32_t>(0x80004001),
         11'000,
         131'000,
         151'200,
         {statusOf("rebuild", notImpl, true), statusOf("secure_desktop", kDenied, true),
          statusOf("rebuild", notImpl, false)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LostSession s(c.failure, notImpl, 0);
        if (c.awayFromMs > 0) {
            s.at(c.awayFromMs, [&] {
                s.capture.reopenError = s.capture.openError = kDenied;
                s.capture.reopenFailureCode = s.capture.openFailureCode = kAccessDenied;
            });
            s.at(c.awayUntilMs, [&] {
                s.capture.reopenError = s.capture.openError = notImpl;
                s.capture.reopenFailureCode = s.capture.openFailureCode = c.failure;
            });
        }
        s.run(200);  // a limit, so that a session that never gives up ends too
        const int64_t ended = s.clock.nowMs() - FakeClock::kStart;
        EXPECT_GE(ended, c.endsAtMs - 150);
        EXPECT_LE(ended, c.endsAtMs + 150);
        EXPECT_EQ(s.statuses(), c.statuses);
        EXPECT_FALSE(s.transport.isOpen());
    }
}

// Every acquire failure is a rebuild. A rebuilt capture that fails again at once, with nothing acquired between,
// rebuilds again after a pause, tells the technician once, and gives up after 30 s.
TEST(CaptureRecovery, AcquireFailuresAfterEverySuccessfulRebuildArePacedAndGiveUp) {
    Session s;
    s.control.streaming = true;
    s.capture.acquireCostMs = 0;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: HRESULT 0x887A0006"}};
    s.run(60);  // a limit, so that a session that never gives up ends too
    const int64_t ended = s.clock.nowMs() - FakeClock::kStart;
    // The first failure rebuilds at once, each following one 100 ms later: the failure at 30000 ms is not yet
    // more than 30 s after the first, the one at 30100 ms gives up.
    EXPECT_EQ(ended, 30'100);
    EXPECT_EQ(s.capture.reopens, 302);
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{statusOf("rebuild", "AcquireNextFrame: HRESULT 0x887A0006", true),
                                        statusOf("rebuild", "AcquireNextFrame: HRESULT 0x887A0006", false)}));
    EXPECT_FALSE(s.transport.isOpen());
}

TEST(CaptureRecovery, AGoodAcquireEndsARunOfFailedOnes) {
    struct Case {
        const char* what;
        std::deque<FakeCapture::Step> script;  // repeats its last step
        std::vector<std::string> statuses;
        int reopens;
    };
    const FakeCapture::Step lost{AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST"};
    const FakeCapture::Step quiet{AcquireResult::Timeout, {}, ""};
    const Case cases[] = {
        {"one loss: rebuilt at once, nothing to tell", {lost, quiet}, {}, 1},
        {"lost again right after the rebuild",
         {lost, lost, lost, quiet},
         {statusOf("rebuild", "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST", true), kRecovered},
         3},
        {"losses with good acquires between are each a first", {lost, quiet, lost, quiet, lost, quiet}, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.control.streaming = true;
        s.capture.script = c.script;
        s.run(2);
        EXPECT_EQ(s.statuses(), c.statuses);
        EXPECT_EQ(s.capture.reopens, c.reopens);
        EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 2000);
    }
}

// A loss that ends in a long wait for the desktop: a failed acquire right after it starts a run of its own.
TEST(CaptureRecovery, AFailedAcquireAfterTheDesktopCameBackIsAFirstAgain) {
    LostSession s(kAccessDenied, kDenied, 120'000);
    s.at(120'000, [&] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST"},
                            {AcquireResult::Timeout, {}, ""}};
    });
    s.run(125);
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 125'000);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{statusOf("secure_desktop", kDenied, true), kRecovered}));
}

}  // namespace
