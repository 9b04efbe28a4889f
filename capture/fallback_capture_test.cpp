// The switch between desktop duplication and the GDI fallback, with fake captures and the fake clock; and
// what the technician learns of it, through the session loop.

#include "capture/fallback_capture.h"

#include <gtest/gtest.h>

#include "testing/session_fixture.h"

namespace {

constexpr char kDuplicationError[] = "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001";

struct Fixture {
    EventLog log;
    EventLog gdiLog;
    FakeClock clock;
    FakeCapture duplication{log, clock};
    FakeCapture gdi{gdiLog, clock};
    FallbackCapture capture{duplication, gdi, clock};
    CapturedFrame frame;
    std::string error;

    Fixture() {
        duplication.openError = kDuplicationError;
        duplication.reopenResults = {false};
        duplication.reopenError = kDuplicationError;
        gdi.outputs.push_back(fakeOutput(1920, 0, 1280, 1024));
        duplication.outputs = gdi.outputs;
    }
};

TEST(FallbackCapture, DuplicationThatDoesNotOpenFallsBackToGdiOnTheSameDisplay) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(1, f.error));
    EXPECT_TRUE(f.error.empty());
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
    EXPECT_EQ(f.capture.fallbackReason(), kDuplicationError);
    EXPECT_TRUE(f.capture.initialized());
    EXPECT_EQ(f.gdi.displayIndex(), 1u);
    EXPECT_EQ(f.capture.output().left, 1920);
    ASSERT_EQ(f.capture.acquire(100, true, f.frame, f.error), AcquireResult::Ok);
    EXPECT_EQ(f.gdi.acquires, 1);
    EXPECT_EQ(f.duplication.acquires, 0);
    EXPECT_EQ(f.log.count("capture.open"), 1u) << "no second attempt before its time";
}

TEST(FallbackCapture, TriesDuplicationAfterTwoSecondsThenLessOftenAndSwitchesBackTheMomentItOpens) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    const int64_t start = f.clock.nowMs();
    // Each fake acquire costs 5 ms: attempts at 2000 ms, 6000 ms (4 s later), 14000 ms, 30000 ms, then every 30 s.
    while (f.clock.nowMs() - start < 5990)
        ASSERT_EQ(f.capture.acquire(100, true, f.frame, f.error), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.open"), 2u) << "the first open and one retry";
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);

    f.duplication.openError.clear();
    while (f.capture.activeKind() == CaptureKind::Gdi && f.clock.nowMs() - start < 9000)
        ASSERT_EQ(f.capture.acquire(100, true, f.frame, f.error), AcquireResult::Ok);
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Duplication);
    EXPECT_GE(f.clock.nowMs() - start, 6000);
    EXPECT_LT(f.clock.nowMs() - start, 6100);
    EXPECT_EQ(f.duplication.acquires, 1) << "the frame after the switch comes from duplication";
    EXPECT_EQ(f.gdiLog.events().back(), "capture.close");
    EXPECT_FALSE(f.gdi.initialized());
    EXPECT_TRUE(f.capture.fallbackReason().empty());
}

TEST(FallbackCapture, RetriesAtMostEveryThirtySecondsAndAgainAfterTwoOnANewFallback) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    const int64_t start = f.clock.nowMs();
    while (f.clock.nowMs() - start < 120000)
        ASSERT_EQ(f.capture.acquire(100, true, f.frame, f.error), AcquireResult::Ok);
    // 2, 6, 14, 30, 60, 90 s: six retries.
    EXPECT_EQ(f.log.count("capture.open"), 7u);
    ASSERT_TRUE(f.capture.reopen(f.error));
    const size_t opens = f.log.count("capture.open");
    const int64_t reopened = f.clock.nowMs();
    while (f.clock.nowMs() - reopened < 2100)
        ASSERT_EQ(f.capture.acquire(100, true, f.frame, f.error), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.open"), opens + 1) << "a new fallback tries after 2 s again";
}

TEST(FallbackCapture, ReopenOfALostDuplicationFallsBackAndReopenOfGdiTriesDuplicationFirst) {
    Fixture f;
    f.duplication.openError.clear();
    ASSERT_TRUE(f.capture.open(0, f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Duplication);
    ASSERT_TRUE(f.capture.reopen(f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
    EXPECT_EQ(f.duplication.reopens, 1);

    f.duplication.openError = "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0022";
    ASSERT_TRUE(f.capture.reopen(f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
    EXPECT_EQ(f.capture.fallbackReason(), "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0022");
    f.duplication.openError.clear();
    ASSERT_TRUE(f.capture.reopen(f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Duplication);
}

TEST(FallbackCapture, BothFailingReportsTheDuplicationsError) {
    Fixture f;
    f.gdi.openError = "no display with index 0";
    EXPECT_FALSE(f.capture.open(0, f.error));
    EXPECT_EQ(f.error, kDuplicationError);
    EXPECT_FALSE(f.capture.initialized());
    f.error.clear();
    EXPECT_FALSE(f.capture.reopen(f.error));
    EXPECT_EQ(f.error, kDuplicationError);
    f.gdi.openError.clear();
    ASSERT_TRUE(f.capture.reopen(f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
}

// A session whose duplication never opens, over the fallback.
struct FallbackSession : Session {
    EventLog gdiLog;
    FakeCapture gdiCapture{gdiLog, clock};
    FallbackCapture fallback{capture, gdiCapture, clock};

    FallbackSession() {
        capture.openError = kDuplicationError;
        capture.reopenResults = {false};
        capture.reopenError = kDuplicationError;
    }
    void runFallback(int seconds) {
        SessionPlatform p = platform();
        run(seconds, SessionPlatform{.clock = p.clock,
                                     .system = p.system,
                                     .clipboard = p.clipboard,
                                     .displays = p.displays,
                                     .capture = fallback,
                                     .jpeg = p.jpeg,
                                     .gdi = p.gdi,
                                     .indicator = p.indicator,
                                     .inputSink = p.inputSink,
                                     .h264 = p.h264,
                                     .nv12 = p.nv12});
    }
};

const std::string kCaptureGdi =
    R"({"code":"capture_gdi","message":"IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001","recoverable":true})";
const std::string kCaptureDuplication = R"({"code":"capture_duplication","message":"","recoverable":true})";

TEST(FallbackCapture, SessionReportsEachSwitchOnceAndStreamsThroughout) {
    FallbackSession s;
    s.control.streaming = true;
    s.at(5000, [&] { s.capture.openError.clear(); });
    s.at(8000, [&] {
        s.capture.repeatLast = false;
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST"}};
    });
    s.at(9500, [&] { s.capture.reopenResults = {true}; });
    s.runFallback(12);
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{kCaptureGdi, kCaptureDuplication, kCaptureGdi, kCaptureDuplication}));
    EXPECT_GT(s.gdiCapture.acquires, 0);
    EXPECT_GT(s.capture.acquires, 0);
    EXPECT_GT(s.jpeg.encodes, 100) << "tiles went out all the time";
}

TEST(FallbackCapture, SessionWithBothCapturesFailingRetriesAndGivesUpAsWithoutTheFallback) {
    FallbackSession s;
    s.gdiCapture.openError = "no display with index 0";
    s.control.streaming = true;
    s.runFallback(0);
    const int64_t ran = s.clock.nowMs() - FakeClock::kStart;
    EXPECT_GT(ran, 30000);
    EXPECT_LT(ran, 30500);
    const std::string init =
        std::string(R"({"code":"capture_init","message":")") + kDuplicationError + R"(","recoverable":true})";
    const std::string rebuild = std::string(R"({"code":"rebuild","message":")") + kDuplicationError;
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{init, rebuild + R"(","recoverable":true})",
                                                      rebuild + R"(","recoverable":false})"}));
    EXPECT_FALSE(s.transport.isOpen());
}

}  // namespace
