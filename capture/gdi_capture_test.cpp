// The GDI capture over a painted fake screen and the fake clock: full frames, changed cells, idle back-off,
// display switches and the conditions that ask for a reopen.

#include "capture/gdi_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <utility>

#include "testing/fake_cursor_source.h"
#include "testing/fake_picture_grab.h"

namespace {

constexpr uint32_t kWidth = 100;
constexpr uint32_t kHeight = 70;

struct Fixture {
    // With `followPointer`, the capture reads `cursor`.
    explicit Fixture(bool followPointer = false) : follow(followPointer) {}

    bool follow;
    FakeCursorSource cursor;
    FakeClock clock;
    FakePictureGrab grab{clock};
    std::vector<OutputInfo> outputs{OutputInfo{0, 0, kWidth, kHeight, {}, 0, L"\\\\.\\DISPLAY1", true, 0},
                                    OutputInfo{kWidth, 0, 64, 32, {}, 0, L"\\\\.\\DISPLAY2", true, 0},
                                    OutputInfo{0, kHeight, kWidth, kHeight, {}, 0, L"\\\\.\\DISPLAY3", true, 0}};
    int locates = 0;
    int boundsReads = 0;
    std::string boundsError;  // non-empty: the bounds reader fails with it
    // What the bounds reader adds to the locator's description (two sources that need not agree).
    int32_t boundsSkew = 0;
    GdiCapture capture{grab,
                       [this](uint32_t index, OutputInfo& output, std::string& error) {
                           ++locates;
                           if (index >= outputs.size()) {
                               error = "no display with index " + std::to_string(index);
                               return false;
                           }
                           output = outputs[index];
                           return true;
                       },
                       [this](const OutputInfo& output, Rect& bounds, std::string& error) {
                           ++boundsReads;
                           if (!boundsError.empty()) {
                               error = boundsError;
                               return false;
                           }
                           for (const OutputInfo& o : outputs) {
                               if (o.outputName != output.outputName)
                                   continue;
                               bounds = Rect{o.left + boundsSkew, o.top, o.left + static_cast<int32_t>(o.width),
                                             o.top + static_cast<int32_t>(o.height)};
                               return true;
                           }
                           error = "no monitor of that name";
                           return false;
                       },
                       clock, follow ? &cursor : nullptr};
    FrameLease lease;     // the last acquire's
    CapturedFrame frame;  // the last frame acquired
    std::string error;

    AcquireResult acquire(int timeoutMs = 100) {
        lease = capture.acquire(timeoutMs, true, error);
        if (lease.result() == AcquireResult::Ok)
            frame = lease.frame();
        return lease.result();
    }
};

TEST(GdiCapture, FirstFrameIsWholeThenOnlyTheChangedCells) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error)) << f.error;
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.fullFrame);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{0, 0, 100, 70}}));
    EXPECT_EQ(f.frame.texture, nullptr);
    ASSERT_NE(f.frame.pixels, nullptr);
    EXPECT_EQ(f.frame.stride, kWidth * 4);
    EXPECT_EQ(f.grab.lastOutput.outputName, L"\\\\.\\DISPLAY1");

    f.grab.paint(kWidth, 33, 65, 0x99);  // cell (1, 2), cut at the bottom of the frame
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_FALSE(f.frame.fullFrame);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{32, 64, 64, 70}}));
    EXPECT_EQ(f.frame.pixels[(65 * kWidth + 33) * 4], 0x99);
    f.grab.paint(kWidth, 99, 0, 0x11);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{96, 0, 100, 32}})) << "compared with the last grab, not the first";
}

TEST(GdiCapture, UnchangedScreenTimesOutWithinTheWaitAndGrabsLessAndLessOften) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    const int64_t start = f.clock.nowMs();
    for (int i = 0; i < 100; ++i) {
        const int64_t before = f.clock.nowMs();
        ASSERT_EQ(f.acquire(100), AcquireResult::Timeout) << i;
        EXPECT_LE(f.clock.nowMs() - before, 100 + f.grab.grabCostMs) << "waits at most its timeout and one grab";
    }
    const int64_t seconds = (f.clock.nowMs() - start) / 1000;
    ASSERT_GE(seconds, 9);
    // After the back-off, at most one grab per kIdleGrabMaxMs plus the few of the ramp.
    EXPECT_LE(f.grab.grabs, 1 + 6 + static_cast<int>(seconds * 1000 / GdiCapture::kIdleGrabMaxMs) + 1);
    EXPECT_GE(f.grab.grabs, static_cast<int>(seconds * 1000 / (GdiCapture::kIdleGrabMaxMs + 120)));

    // A change is seen at the next idle grab, and grabbing is quick again afterwards.
    f.grab.paint(kWidth, 0, 0, 0x01);
    AcquireResult result = AcquireResult::Timeout;
    for (int i = 0; i < 5 && result == AcquireResult::Timeout; ++i)
        result = f.acquire(100);
    ASSERT_EQ(result, AcquireResult::Ok);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{0, 0, 32, 32}}));
    const int grabs = f.grab.grabs;
    const int64_t before = f.clock.nowMs();
    f.grab.paint(kWidth, 0, 0, 0x02);
    ASSERT_EQ(f.acquire(100), AcquireResult::Ok);
    EXPECT_EQ(f.grab.grabs, grabs + 1);
    EXPECT_EQ(f.clock.nowMs() - before, f.grab.grabCostMs) << "a changing screen is grabbed without waiting";
}

TEST(GdiCapture, SwitchAndReopenStartWithAWholeFrameOfTheNewOutput) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    ASSERT_TRUE(f.capture.switchDisplay(1, f.error)) << f.error;
    EXPECT_EQ(f.capture.displayIndex(), 1u);
    EXPECT_EQ(f.capture.output().left, static_cast<int32_t>(kWidth));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.fullFrame);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{0, 0, 64, 32}}));
    EXPECT_EQ(f.grab.lastOutput.outputName, L"\\\\.\\DISPLAY2");

    EXPECT_FALSE(f.capture.switchDisplay(5, f.error));
    EXPECT_EQ(f.error, "no display with index 5");
    EXPECT_EQ(f.capture.displayIndex(), 1u) << "a failed switch stays on its display";
    EXPECT_TRUE(f.capture.initialized());

    ASSERT_TRUE(f.capture.reopen(f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.fullFrame);

    // A display of the size of the last one, showing the same pixels (the fake screen is one for all).
    ASSERT_TRUE(f.capture.switchDisplay(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    ASSERT_TRUE(f.capture.switchDisplay(2, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok) << "not compared with the other display's last grab";
    EXPECT_TRUE(f.frame.fullFrame);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{0, 0, 100, 70}}));
}

TEST(GdiCapture, FailedGrabAsksForAReopen) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    f.grab.grabError = "BitBlt failed (GetLastError=5)";
    EXPECT_EQ(f.acquire(), AcquireResult::NeedsRebuild);
    EXPECT_EQ(f.error, "BitBlt failed (GetLastError=5)");
    f.grab.grabError.clear();
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
}

// The display's bounds are read again every kRecheckMs through the cheap reader, never through the locator;
// each row changes one thing between two rechecks.
TEST(GdiCapture, ChangedOrUnreadableBoundsAskForAReopenAtTheNextRecheck) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"left", [](Fixture& f) { f.outputs[0].left = -1; }, "gdi: the display's position or size changed"},
        {"top", [](Fixture& f) { f.outputs[0].top = 1; }, "gdi: the display's position or size changed"},
        {"width", [](Fixture& f) { f.outputs[0].width = 90; }, "gdi: the display's position or size changed"},
        {"height", [](Fixture& f) { f.outputs[0].height = 71; }, "gdi: the display's position or size changed"},
        {"left edge only",
         [](Fixture& f) {
             f.outputs[0].left = -10;
             f.outputs[0].width += 10;
         },
         "gdi: the display's position or size changed"},
        {"top edge only",
         [](Fixture& f) {
             f.outputs[0].top = -10;
             f.outputs[0].height += 10;
         },
         "gdi: the display's position or size changed"},
        {"unreadable", [](Fixture& f) { f.boundsError = "no monitor named \\\\.\\DISPLAY1"; },
         "no monitor named \\\\.\\DISPLAY1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.boundsSkew = 3;  // the baseline is the reader's own, not the locator's description
        ASSERT_TRUE(f.capture.open(0, f.error)) << f.error;
        EXPECT_EQ(f.boundsReads, 1) << "open reads the baseline";
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
        EXPECT_EQ(f.boundsReads, 1) << "the first recheck is kRecheckMs after open";
        f.clock.advance(GdiCapture::kRecheckMs);
        EXPECT_NE(f.acquire(), AcquireResult::NeedsRebuild) << "an unchanged display needs no reopen";
        const int reads = f.boundsReads;
        EXPECT_GE(reads, 2);
        c.change(f);
        EXPECT_NE(f.acquire(), AcquireResult::NeedsRebuild) << "not read again before kRecheckMs";
        EXPECT_EQ(f.boundsReads, reads);
        f.clock.advance(GdiCapture::kRecheckMs);
        f.error.clear();
        EXPECT_EQ(f.acquire(), AcquireResult::NeedsRebuild);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.locates, 1) << "the locator serves open only";

        f.boundsError.clear();
        ASSERT_TRUE(f.capture.reopen(f.error)) << f.error;
        EXPECT_EQ(f.locates, 2);
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
        EXPECT_EQ(f.frame.width, f.outputs[0].width);
        EXPECT_TRUE(f.frame.fullFrame);
        f.clock.advance(GdiCapture::kRecheckMs);
        EXPECT_NE(f.acquire(), AcquireResult::NeedsRebuild) << "the reopen took the new bounds as its baseline";
    }
}

TEST(GdiCapture, RecheckIsDueExactlyKRecheckMsAfterTheLastOne) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    f.clock.advance(GdiCapture::kRecheckMs - 1);
    ASSERT_EQ(f.acquire(0), AcquireResult::Ok);
    EXPECT_EQ(f.boundsReads, 1);
    Fixture g;
    ASSERT_TRUE(g.capture.open(0, g.error));
    g.clock.advance(GdiCapture::kRecheckMs);
    ASSERT_EQ(g.acquire(0), AcquireResult::Ok);
    EXPECT_EQ(g.boundsReads, 2);
}

TEST(GdiCapture, AfterAChangeIdleGrabsStartQuickAgainAndReopenGrabsAtOnce) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    for (int i = 0; i < 30; ++i)  // long enough for the interval to reach kIdleGrabMaxMs
        ASSERT_EQ(f.acquire(100), AcquireResult::Timeout);
    f.clock.advance(GdiCapture::kIdleGrabMaxMs);
    f.grab.paint(kWidth, 5, 5, 0x77);
    ASSERT_EQ(f.acquire(100), AcquireResult::Ok);
    // Still now: grabs at once, then kIdleGrabMinMs (plus the 20 ms grab) later, then twice that.
    int grabs = f.grab.grabs;
    ASSERT_EQ(f.acquire(100), AcquireResult::Timeout);
    EXPECT_EQ(f.grab.grabs - grabs, 2) << "the back-off starts again from kIdleGrabMinMs";

    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(f.acquire(100), AcquireResult::Timeout);
    ASSERT_TRUE(f.capture.reopen(f.error));
    EXPECT_EQ(f.grab.releases, 1) << "a reopen lets go of the surface";
    grabs = f.grab.grabs;
    ASSERT_EQ(f.acquire(0), AcquireResult::Ok) << "the first grab after a reopen does not wait out the back-off";
    EXPECT_EQ(f.grab.grabs, grabs + 1);
    ASSERT_EQ(f.acquire(100), AcquireResult::Timeout);
    EXPECT_EQ(f.grab.grabs - grabs, 3) << "and the back-off starts from kIdleGrabMinMs";
}

// Open proves with one grab that the display can be read: where it cannot (a secure desktop, a locked session),
// the open fails with the grab's text, so the caller's paced retry takes over rather than an open that succeeds
// and a grab that fails on every turn.
TEST(GdiCapture, OpenGrabsOnceAndFailsWhenTheDisplayCannotBeGrabbed) {
    Fixture f;
    f.grab.grabError = "BitBlt failed (GetLastError=5)";
    EXPECT_FALSE(f.capture.open(0, f.error));
    EXPECT_EQ(f.error, "BitBlt failed (GetLastError=5)");
    EXPECT_FALSE(f.capture.initialized());
    EXPECT_EQ(f.grab.grabs, 1);
    EXPECT_EQ(f.grab.lastOutput.outputName, L"\\\\.\\DISPLAY1");

    f.grab.grabError.clear();
    ASSERT_TRUE(f.capture.open(0, f.error)) << f.error;
    EXPECT_EQ(f.grab.grabs, 2);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.fullFrame) << "the open's grab is a test, not the first frame";

    f.grab.grabError = "BitBlt failed (GetLastError=5)";
    f.error.clear();
    EXPECT_FALSE(f.capture.switchDisplay(1, f.error));
    EXPECT_EQ(f.error, "BitBlt failed (GetLastError=5)");
    EXPECT_EQ(f.capture.displayIndex(), 0u) << "a failed switch stays on its display";
    EXPECT_TRUE(f.capture.initialized());
    EXPECT_FALSE(f.capture.reopen(f.error));
    EXPECT_FALSE(f.capture.initialized());

    // Every grab of the capture is one of a stream: layered windows left out, so the pointer does not flicker.
    EXPECT_EQ(f.grab.uses, std::vector<GrabUse>(f.grab.uses.size(), GrabUse::Stream));
    EXPECT_GE(f.grab.uses.size(), 5u);
}

TEST(GdiCapture, OpenFailuresAndAClosedCapture) {
    Fixture f;
    EXPECT_FALSE(f.capture.open(7, f.error));
    EXPECT_EQ(f.error, "no display with index 7");
    f.outputs[0].height = 0;
    EXPECT_FALSE(f.capture.open(0, f.error));
    EXPECT_EQ(f.error, "gdi: zero-sized display");
    f.outputs[0].height = kHeight;
    f.boundsError = "no monitor named \\\\.\\DISPLAY1";
    EXPECT_FALSE(f.capture.open(0, f.error)) << "a display whose bounds cannot be read cannot be watched";
    EXPECT_EQ(f.error, "no monitor named \\\\.\\DISPLAY1");
    EXPECT_FALSE(f.capture.initialized());
    EXPECT_EQ(f.acquire(), AcquireResult::Fatal);
}

// The pointer, which the grabs leave out, from the cursor source: where it is on the captured display (display
// 1 lies right of display 0, at x 100, and is 64 x 32), and when it counts as not shown there.
TEST(GdiCapturePointer, PositionIsRelativeToTheDisplayAndOnlyOnIt) {
    struct Case {
        const char* what;
        CursorSample sample;
        bool readable;
        bool visible;
        int32_t x, y;
    } cases[] = {
        {"inside", {true, 130, 10, 1}, true, true, 30, 10},
        {"top left pixel", {true, 100, 0, 1}, true, true, 0, 0},
        {"bottom right pixel", {true, 163, 31, 1}, true, true, 63, 31},
        {"right of it", {true, 164, 10, 1}, true, false, 0, 0},
        {"below it", {true, 130, 32, 1}, true, false, 0, 0},
        {"above it", {true, 130, -1, 1}, true, false, 0, 0},
        {"on the display to its left", {true, 99, 10, 1}, true, false, 0, 0},
        {"hidden", {false, 130, 10, 1}, true, false, 0, 0},
        {"no cursor", {true, 130, 10, 0}, true, false, 0, 0},
        {"unreadable (another desktop)", {true, 130, 10, 1}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(true);
        f.cursor.shapes[1] = solidShape(4, 4, 0, 0, 1);
        f.cursor.now = c.sample;
        f.cursor.readable = c.readable;
        ASSERT_TRUE(f.capture.open(1, f.error)) << f.error;
        ASSERT_NE(f.capture.pointer(), nullptr);
        EXPECT_FALSE(f.capture.pointer()->visible) << "nothing known before the first acquire";
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
        const PointerState& pointer = *f.capture.pointer();
        EXPECT_EQ(pointer.visible, c.visible);
        if (c.visible) {
            EXPECT_EQ(pointer.x, c.x);
            EXPECT_EQ(pointer.y, c.y);
            EXPECT_EQ(pointer.shape, f.cursor.shapes[1]);
        }
    }
}

TEST(GdiCapturePointer, APointerMovingOverAStillScreenGivesPointerOnlyFramesAtTheNextPoll) {
    Fixture f(true);
    f.cursor.shapes[1] = solidShape(4, 4, 0, 0, 1);
    f.cursor.showAt(10, 10);
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    ASSERT_TRUE(f.frame.fullFrame);

    // Still screen, still pointer: the whole wait, looked at every kPointerPollMs.
    f.clock.sleeps.clear();
    const int samples = f.cursor.samples;
    int64_t before = f.clock.nowMs();
    ASSERT_EQ(f.acquire(100), AcquireResult::Timeout);
    EXPECT_GE(f.clock.nowMs() - before, 100);
    for (int64_t sleep : f.clock.sleeps)
        EXPECT_LE(sleep, GdiCapture::kPointerPollMs);
    EXPECT_GE(f.cursor.samples - samples, 100 / GdiCapture::kPointerPollMs);

    // The pointer moves 30 ms into the next wait: a frame of the pointer alone, at the poll after the move.
    before = f.clock.nowMs();
    const int64_t movesAt = before + 30;
    f.clock.onTick = [&](int64_t now) {
        if (now >= movesAt)
            f.cursor.showAt(40, 20);
    };
    const int grabs = f.grab.grabs;
    ASSERT_EQ(f.acquire(100), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.pointerOnly);
    EXPECT_EQ(f.frame.pixels, nullptr);
    EXPECT_TRUE(f.frame.dirty.empty());
    EXPECT_EQ(f.frame.width, kWidth);
    EXPECT_EQ(f.frame.height, kHeight);
    EXPECT_LE(f.clock.nowMs(), movesAt + GdiCapture::kPointerPollMs + (f.grab.grabs - grabs) * f.grab.grabCostMs);
    EXPECT_EQ(f.capture.pointer()->x, 40);
    EXPECT_EQ(f.capture.pointer()->y, 20);
    f.clock.onTick = nullptr;

    // Unchanged again: no frame. Down one pixel: a frame.
    EXPECT_EQ(f.acquire(100), AcquireResult::Timeout);
    f.cursor.showAt(40, 21);
    ASSERT_EQ(f.acquire(100), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.pointerOnly);
    EXPECT_EQ(f.capture.pointer()->y, 21);
    // Hidden: that is a change too.
    f.cursor.now.showing = false;
    ASSERT_EQ(f.acquire(100), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.pointerOnly);
    EXPECT_FALSE(f.capture.pointer()->visible);
    EXPECT_EQ(f.acquire(100), AcquireResult::Timeout) << "a hidden pointer that moves changes nothing seen";
}

TEST(GdiCapturePointer, WithoutACursorSourceThePointerIsNotFollowed) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    EXPECT_EQ(f.capture.pointer(), nullptr);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    f.cursor.showAt(40, 20);
    f.clock.sleeps.clear();
    EXPECT_EQ(f.acquire(100), AcquireResult::Timeout);
    EXPECT_EQ(f.cursor.samples, 0);
    // A grab at once, the wait to the next (one idle interval), a grab, the rest of the wait: in one sleep each.
    EXPECT_EQ(f.clock.sleeps, (std::vector<int64_t>{GdiCapture::kIdleGrabMinMs,
                                                    100 - GdiCapture::kIdleGrabMinMs - 2 * f.grab.grabCostMs}));
}

TEST(GdiCapturePointer, TheShapeIsReadOncePerCursor) {
    Fixture f(true);
    f.cursor.shapes[1] = solidShape(4, 4, 0, 0, 1);
    f.cursor.shapes[2] = solidShape(8, 8, 3, 3, 2);
    f.cursor.showAt(5, 5, 1);
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    const PointerState& pointer = *f.capture.pointer();
    const uint64_t first = pointer.shapeSerial;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(pointer.shape, f.cursor.shapes[1]);

    f.cursor.showAt(6, 6, 1);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.cursor.shapeReads, (std::vector<uint64_t>{1})) << "the same cursor is not read again";
    EXPECT_EQ(pointer.shapeSerial, first);

    f.cursor.showAt(6, 6, 2);  // another cursor at the same place
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(f.frame.pointerOnly);
    EXPECT_EQ(pointer.shape, f.cursor.shapes[2]);
    const uint64_t second = pointer.shapeSerial;
    EXPECT_NE(second, first);

    f.cursor.showAt(6, 6, 3);  // a cursor whose picture cannot be read
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(pointer.visible);
    EXPECT_EQ(pointer.shapeSerial, 0u);
    EXPECT_TRUE(pointer.shape.empty());

    // Hidden, the pointer's cursor is not read; shown again, it is.
    f.cursor.now = CursorSample{false, 6, 6, 1};
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.cursor.shapeReads, (std::vector<uint64_t>{1, 2, 3}));
    f.cursor.now.showing = true;
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.cursor.shapeReads, (std::vector<uint64_t>{1, 2, 3, 1}));
    EXPECT_EQ(pointer.shape, f.cursor.shapes[1]);
    EXPECT_NE(pointer.shapeSerial, first) << "a shape read again is a new one for whoever compares serials";
}

TEST(GdiCapturePointer, AChangedScreenCarriesThePointerAlong) {
    Fixture f(true);
    f.cursor.shapes[1] = solidShape(4, 4, 0, 0, 1);
    f.cursor.showAt(5, 5);
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    f.grab.paint(kWidth, 50, 50, 0x77);
    f.cursor.showAt(7, 8);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_FALSE(f.frame.pointerOnly) << "the picture's change is not lost for the pointer's";
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{32, 32, 64, 64}}));
    EXPECT_EQ(f.capture.pointer()->x, 7);
    EXPECT_EQ(f.capture.pointer()->y, 8);
}

TEST(GdiCapturePointer, OpenSwitchAndCloseForgetThePositionAndReadTheShapeAgain) {
    Fixture f(true);
    f.cursor.shapes[1] = solidShape(4, 4, 0, 0, 1);
    f.cursor.showAt(120, 5);  // on display 1
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_FALSE(f.capture.pointer()->visible);
    EXPECT_TRUE(f.cursor.shapeReads.empty()) << "a pointer on another display needs no shape";

    ASSERT_TRUE(f.capture.switchDisplay(1, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_TRUE(f.capture.pointer()->visible);
    EXPECT_EQ(f.capture.pointer()->x, 20);
    EXPECT_EQ(f.cursor.shapeReads.size(), 1u);

    for (const char* step : {"reopen", "switch", "close"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "reopen")
            ASSERT_TRUE(f.capture.reopen(f.error));
        else if (std::string(step) == "switch")
            ASSERT_TRUE(f.capture.switchDisplay(1, f.error));
        else
            f.capture.close();
        EXPECT_FALSE(f.capture.pointer()->visible);
        EXPECT_EQ(f.capture.pointer()->shape, f.cursor.shapes[1]) << "the shape stays until the next is read";
        if (std::string(step) == "close")
            break;
        const size_t reads = f.cursor.shapeReads.size();
        ASSERT_EQ(f.acquire(), AcquireResult::Ok);
        EXPECT_TRUE(f.capture.pointer()->visible);
        EXPECT_EQ(f.cursor.shapeReads.size(), reads + 1);
    }
}

// The frame tells how long its acquire spent grabbing: every grab of that acquire, the ones that found
// nothing new included, and none of an earlier acquire. The fake clock moves only in the grab, so the
// comparison takes no time.
TEST(GdiCapture, FramesTellTheTimeTheirGrabsTook) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.frame.grabUs, 20'000);
    EXPECT_EQ(f.frame.diffUs, 0);

    // Unchanged: one grab, then the back-off waits past the 30 ms timeout.
    ASSERT_EQ(f.acquire(30), AcquireResult::Timeout);
    f.grab.grabCostMs = 7;
    f.grab.paint(kWidth, 5, 5, 0x21);
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.frame.grabUs, 7'000) << "the timed-out acquire's grab is not this frame's";
    EXPECT_EQ(f.frame.diffUs, 0);

    // Within one acquire: a grab that finds nothing new, then one that finds the change.
    f.grab.grabCostMs = 3;
    // The paint lands in the second grab (the clock ticks in a grab before it copies the screen).
    f.clock.onTick = [&, grabs = f.grab.grabs](int64_t) {
        if (f.grab.grabs == grabs + 2)
            f.grab.paint(kWidth, 50, 50, 0x22);
    };
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.frame.dirty, (std::vector<Rect>{{32, 32, 64, 64}}));
    EXPECT_EQ(f.frame.grabUs, 6'000);
}

// Frame after frame, each frame's dirty list holds exactly the cells whose pixels changed since the frame
// before: what the capture keeps of the last grab matches it wherever the comparison looks.
TEST(GdiCapture, EachFrameReportsTheCellsChangedSinceTheLastOne) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    std::mt19937 random(11);
    constexpr int32_t kCell = FrameDiff::kCellSize;
    for (int round = 0; round < 200; ++round) {
        const std::vector<uint8_t> before = f.grab.screen;
        const int paints = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < paints; ++i) {
            const uint32_t x = random() % kWidth, y = random() % kHeight;
            // Sometimes the value it has, or one painted back within the round: no change there.
            f.grab.paint(kWidth, x, y, static_cast<uint8_t>(random() % 3 == 0 ? 0x40 : random()));
        }
        std::set<std::pair<int32_t, int32_t>> expected;  // (column, row) of the cells that differ
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                if (f.grab.screen[(y * kWidth + x) * 4] != before[(y * kWidth + x) * 4])
                    expected.insert({static_cast<int32_t>(x) / kCell, static_cast<int32_t>(y) / kCell});
        std::set<std::pair<int32_t, int32_t>> reported;
        if (expected.empty()) {
            ASSERT_EQ(f.acquire(100), AcquireResult::Timeout) << "round " << round;
            continue;
        }
        ASSERT_EQ(f.acquire(1000), AcquireResult::Ok) << "round " << round;
        for (const Rect& r : f.frame.dirty)
            for (int32_t cy = r.top / kCell; cy * kCell < r.bottom; ++cy)
                for (int32_t cx = r.left / kCell; cx * kCell < r.right; ++cx)
                    reported.insert({cx, cy});
        ASSERT_EQ(reported, expected) << "round " << round;
    }
}

}  // namespace
