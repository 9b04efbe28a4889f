// The GDI capture over a painted fake screen and the fake clock: full frames, changed cells, idle back-off,
// display switches and the conditions that ask for a reopen.

#include "capture/gdi_capture.h"

#include <gtest/gtest.h>

#include "testing/fake_picture_grab.h"

namespace {

constexpr uint32_t kWidth = 100;
constexpr uint32_t kHeight = 70;

struct Fixture {
    FakeClock clock;
    FakePictureGrab grab{clock};
    std::vector<OutputInfo> outputs{OutputInfo{0, 0, kWidth, kHeight, {}, 0, L"\\\\.\\DISPLAY1", true, 0},
                                    OutputInfo{kWidth, 0, 64, 32, {}, 0, L"\\\\.\\DISPLAY2", true, 0}};
    GdiCapture capture{grab,
                       [this](uint32_t index, OutputInfo& output, std::string& error) {
                           if (index >= outputs.size()) {
                               error = "no display with index " + std::to_string(index);
                               return false;
                           }
                           output = outputs[index];
                           return true;
                       },
                       clock};
    CapturedFrame frame;
    std::string error;

    AcquireResult acquire(int timeoutMs = 100) { return capture.acquire(timeoutMs, true, frame, error); }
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
    f.grab.paint(kWidth, 0, 0, 0x02);
    ASSERT_EQ(f.acquire(100), AcquireResult::Ok);
    EXPECT_EQ(f.grab.grabs, grabs + 1) << "a changing screen is grabbed without waiting";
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
}

TEST(GdiCapture, FailedGrabAndChangedGeometryAskForAReopen) {
    Fixture f;
    ASSERT_TRUE(f.capture.open(0, f.error));
    f.grab.grabError = "BitBlt failed (GetLastError=5)";
    EXPECT_EQ(f.acquire(), AcquireResult::NeedsRebuild);
    EXPECT_EQ(f.error, "BitBlt failed (GetLastError=5)");
    f.grab.grabError.clear();
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);

    f.outputs[0].width = 90;
    f.clock.advance(GdiCapture::kRelocateMs);
    EXPECT_EQ(f.acquire(), AcquireResult::NeedsRebuild);
    ASSERT_TRUE(f.capture.reopen(f.error));
    ASSERT_EQ(f.acquire(), AcquireResult::Ok);
    EXPECT_EQ(f.frame.width, 90u);
    EXPECT_TRUE(f.frame.fullFrame);
}

TEST(GdiCapture, OpenFailuresAndAClosedCapture) {
    Fixture f;
    EXPECT_FALSE(f.capture.open(7, f.error));
    EXPECT_EQ(f.error, "no display with index 7");
    f.outputs[0].height = 0;
    EXPECT_FALSE(f.capture.open(0, f.error));
    EXPECT_EQ(f.error, "gdi: zero-sized display");
    EXPECT_FALSE(f.capture.initialized());
    EXPECT_EQ(f.acquire(), AcquireResult::Fatal);
    EXPECT_EQ(f.capture.activeKind(), CaptureKind::Gdi);
}

}  // namespace
