// The switch between desktop duplication and the GDI fallback, with fake captures and the fake clock; and
// what the technician learns of it, through the session loop.

#include "capture/fallback_capture.h"

#include <gtest/gtest.h>

#include "testing/hang_watchdog.h"
#include "testing/session_fixture.h"

namespace {

// The session tests run a loop on the fake clock: a loop that stops advancing it would never end.
[[maybe_unused]] const bool kWatched = HangWatchdog::watch("FallbackCapture", std::chrono::seconds(30));

constexpr char kDuplicationError[] = "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001";

struct Fixture {
    EventLog log;
    EventLog gdiLog;
    FakeClock clock;
    FakeCapture duplication{log, clock};
    FakeCapture gdi{gdiLog, clock};
    FallbackCapture capture{duplication, gdi, clock};
    FrameLease lease;  // the last acquire's
    std::string error;

    AcquireResult acquire() {
        lease = capture.acquire(100, true, error);
        return lease.result();
    }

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
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.gdi.acquires, 1);
    EXPECT_EQ(f.duplication.acquires, 0);
    EXPECT_EQ(f.log.events(), (std::vector<std::string>{"capture.open"}))
        << "no retry before its time, and the failed duplication is not closed: its retries reuse it";
    EXPECT_EQ(f.gdiLog.events(), (std::vector<std::string>{"capture.close", "capture.open"}))
        << "the fallback opens afresh";
}

TEST(FallbackCapture, RetriesDuplicationEveryTwoSecondsAndSwitchesBackTheMomentItOpens) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    const int64_t start = f.clock.nowMs();
    // Each fake acquire costs 5 ms: retries at 2000, 4000 and 6000 ms.
    while (f.clock.nowMs() - start < 6000)
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.retry"), 2u);
    f.duplication.openError = "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0022";
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.retry"), 3u) << "due at exactly 2000 ms after the last one";
    EXPECT_EQ(f.capture.fallbackReason(), "IDXGIOutput1::DuplicateOutput: HRESULT 0x887A0022")
        << "the reason is the latest attempt's";
    EXPECT_EQ(f.log.count("capture.open"), 1u) << "retries go through retryOpen, never a fresh open";
    EXPECT_EQ(f.log.count("capture.close"), 0u);
    EXPECT_EQ(f.duplication.retryDisplays, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
    EXPECT_TRUE(f.error.empty()) << "a failed retry is no error of the acquire";

    f.duplication.openError.clear();
    while (f.capture.activeKind() == CaptureKind::Gdi && f.clock.nowMs() - start < 9000)
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Duplication);
    EXPECT_EQ(f.clock.nowMs() - start, 8000 + 5) << "the retry at 8000 ms opened, and its acquire took 5 ms";
    EXPECT_EQ(f.duplication.acquires, 1) << "the frame after the switch comes from duplication";
    EXPECT_EQ(f.gdiLog.events().back(), "capture.close");
    EXPECT_FALSE(f.gdi.initialized());
    EXPECT_TRUE(f.capture.fallbackReason().empty());
    const size_t retries = f.log.count("capture.retry");
    f.clock.advance(10000);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.retry"), retries) << "no retries while duplication serves";
}

TEST(FallbackCapture, ThePointerIsTheServingCaptures) {
    Fixture f;
    f.duplication.seesPointer = f.gdi.seesPointer = true;
    ASSERT_TRUE(f.capture.open(0, f.error));
    EXPECT_EQ(f.capture.pointer(), &f.gdi.pointerState);
    f.duplication.openError.clear();
    f.clock.advance(FallbackCapture::kRetryDuplicationMs);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    ASSERT_EQ(f.capture.activeKind(), CaptureKind::Duplication);
    EXPECT_EQ(f.capture.pointer(), &f.duplication.pointerState);
    f.duplication.seesPointer = false;
    EXPECT_EQ(f.capture.pointer(), nullptr);
}

TEST(FallbackCapture, KeepsRetryingEveryTwoSecondsAndAReopenOnGdiOpensTheDuplicationAfresh) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    const int64_t start = f.clock.nowMs();
    while (f.clock.nowMs() - start < 120000)
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.retry"), 59u) << "2 s, 4 s, ... 118 s: no back-off";
    EXPECT_EQ(f.log.count("capture.open"), 1u);
    ASSERT_TRUE(f.capture.reopen(f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
    const std::vector<std::string> events = f.log.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{events.end() - 2, events.end()}),
              (std::vector<std::string>{"capture.close", "capture.open"}))
        << "a reopen may follow a display change: nothing of the failed open is reused";
    const int64_t reopened = f.clock.nowMs();
    while (f.clock.nowMs() - reopened < FallbackCapture::kRetryDuplicationMs)
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.retry"), 59u) << "the new fallback's retry is 2 s away";
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.log.count("capture.retry"), 60u);
}

TEST(FallbackCapture, RetriesTheDisplayTheFallbackWasSwitchedTo) {
    Fixture f;
    f.gdi.outputs = {fakeOutput(0, 0, 1920, 1080), fakeOutput(1920, 0, 1280, 1024)};
    f.duplication.outputs = f.gdi.outputs;
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_TRUE(f.capture.switchDisplay(1, f.error));
    EXPECT_EQ(f.capture.displayIndex(), 1u);
    EXPECT_EQ(f.capture.output().left, 1920);
    EXPECT_FALSE(f.capture.switchDisplay(4, f.error));
    EXPECT_EQ(f.capture.displayIndex(), 1u) << "a failed switch stays on its display";
    f.clock.advance(FallbackCapture::kRetryDuplicationMs);
    f.duplication.openError.clear();
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.duplication.retryDisplays, (std::vector<uint32_t>{1}));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Duplication);
    EXPECT_EQ(f.capture.output().left, 1920);
}

TEST(FallbackCapture, RetriesAreSpacedFromTheEndOfTheLastAndReleaseTheFallbacksFrame) {
    Fixture f;
    f.duplication.retryCostMs = 300;
    ASSERT_TRUE(f.capture.open(0, f.error));
    const int64_t start = f.clock.nowMs();
    std::vector<int64_t> retriesAt;
    while (f.clock.nowMs() - start < 7000) {
        const size_t retries = f.log.count("capture.retry");
        const int releases = f.gdi.releases;
        const int64_t before = f.clock.nowMs() - start;
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
        if (f.log.count("capture.retry") != retries) {
            retriesAt.push_back(before);
            EXPECT_EQ(f.gdi.releases, releases + 1) << "the fallback's frame is let go before a retry";
        }
    }
    EXPECT_EQ(retriesAt, (std::vector<int64_t>{2000, 4300, 6600}));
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

    f.gdi.openError = "no display with index 0";
    EXPECT_FALSE(f.capture.reopen(f.error)) << "GDI served, and now neither opens";
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Duplication) << "the session sees the duplication's state";
    EXPECT_FALSE(f.capture.initialized());
    EXPECT_TRUE(f.capture.fallbackReason().empty());
}

TEST(FallbackCapture, ASwitchWhenNeitherServesTriesTheFallbackOnTheNewDisplay) {
    Fixture f;
    f.gdi.outputs = {fakeOutput(0, 0, 1920, 1080), fakeOutput(1920, 0, 1280, 1024)};
    f.duplication.outputs = f.gdi.outputs;
    ASSERT_TRUE(f.capture.open(1, f.error));
    // Display 1 is unplugged: neither capture reopens on it.
    f.gdi.openError = "gdi: no monitor named DISPLAY2";
    EXPECT_FALSE(f.capture.reopen(f.error));
    ASSERT_FALSE(f.capture.initialized());

    EXPECT_FALSE(f.capture.switchDisplay(0, f.error)) << "the fallback does not open either";
    EXPECT_EQ(f.error, kDuplicationError);
    EXPECT_EQ(f.capture.displayIndex(), 1u) << "a failed switch stays on its display";

    f.gdi.openError.clear();
    ASSERT_TRUE(f.capture.switchDisplay(0, f.error));
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
    EXPECT_EQ(f.capture.fallbackReason(), kDuplicationError);
    EXPECT_EQ(f.capture.displayIndex(), 0u);
    EXPECT_EQ(f.gdi.displayIndex(), 0u);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.gdi.acquires, 1);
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
    void runFallback(int seconds) { run(seconds, lendSessionPlatform(*this, fallback)); }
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

TEST(FallbackCapture, SessionTellsAtStartWhichCaptureServesAlsoBeforeStreaming) {
    FallbackSession s;
    s.runFallback(3);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kCaptureGdi}));
}

// Each switch is another surface: a primer of it is due, as after a display switch.
TEST(FallbackCapture, SessionSendsAPrimerOfTheNewSurfaceAfterEachSwitch) {
    FallbackSession s;
    s.gdiCapture.script = {{AcquireResult::Timeout, {}, {}}};
    s.capture.script = {{AcquireResult::Timeout, {}, {}}};
    s.control.streaming = true;
    s.at(3000, [&] { s.capture.openError.clear(); });
    s.runFallback(6);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kCaptureGdi, kCaptureDuplication}));
    EXPECT_EQ(s.primers(), 2u) << "one primer per switch, nothing else while the screen is still";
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

#include "capture/gdi_capture.h"
#include "testing/fake_picture_grab.h"

namespace {

// The GDI capture build on a secure desktop: from 2 s to 62 s the duplication is refused with E_ACCESSDENIED and
// the GDI grab fails too. The GDI capture's open fails with its grab, so the session waits for the desktop with
// the cheap retry every 500 ms (no rebuild on every turn, no give-up), and the picture comes back by itself.
TEST(FallbackCapture, SessionOnASecureDesktopWaitsForItThroughTheCheapRetry) {
    const std::string denied =
        "IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not permitted on this desktop or session";
    Session s;
    FakePictureGrab screen{s.clock};
    GdiCapture gdi{screen,
                   [](uint32_t, OutputInfo& output, std::string&) {
                       output = fakeOutput(0, 0, 1920, 1080);
                       return true;
                   },
                   [](const OutputInfo&, Rect& bounds, std::string&) {
                       bounds = Rect{0, 0, 1920, 1080};
                       return true;
                   },
                   s.clock};
    FallbackCapture fallback{s.capture, gdi, s.clock};
    s.capture.openError = kDuplicationError;
    s.capture.reopenResults = {false};
    s.capture.reopenError = kDuplicationError;
    s.control.streaming = true;
    s.at(2'000, [&] {
        screen.grabError = "BitBlt failed (GetLastError=5)";
        s.capture.openError = s.capture.reopenError = denied;
        s.capture.openFailureCode = s.capture.reopenFailureCode = static_cast<int32_t>(0x80070005);
    });
    size_t opensAt2s = 0, retriesAt2s = 0;
    s.at(2'000, [&] {
        opensAt2s = s.log.count("capture.open") + s.log.count("capture.reopen");
        retriesAt2s = s.log.count("capture.retry");
    });
    size_t opensAt62s = 0, retriesAt62s = 0;
    int encodesAt62s = 0;
    s.at(62'000, [&] {
        encodesAt62s = s.jpeg.encodes;
        opensAt62s = s.log.count("capture.open") + s.log.count("capture.reopen");
        retriesAt62s = s.log.count("capture.retry");
        screen.grabError.clear();
        s.capture.openError = s.capture.reopenError = kDuplicationError;
        s.capture.openFailureCode = s.capture.reopenFailureCode = 0;
    });
    s.run(70, lendSessionPlatform(s, fallback));
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 70'000) << "the session did not give up";
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{kCaptureGdi,
                                        R"({"code":"secure_desktop","message":")" + denied + R"(","recoverable":true})",
                                        R"({"code":"capture_recovered","message":"","recoverable":true})"}));
    EXPECT_LE(opensAt62s - opensAt2s, 3u) << "the rebuild at the loss and the first retry open afresh";
    // One cheap retry of the duplication, and one grab of GDI's open, every 500 ms and a bit.
    EXPECT_GE(retriesAt62s - retriesAt2s, 100u);
    EXPECT_LE(retriesAt62s - retriesAt2s, 120u);
    EXPECT_EQ(fallback.activeKind(), CaptureKind::Gdi);
    EXPECT_GT(s.jpeg.encodes, encodesAt62s) << "the picture came back";
}

}  // namespace
