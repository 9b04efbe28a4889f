#include "base/win/windows_clock.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(WindowsClock, MillisecondsThatNeverGoBack) {
    int64_t previous = nowMs();
    EXPECT_GT(previous, 0);
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = nowMs();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const int64_t before = nowMs();
    WindowsClock clock;
    clock.sleepMs(50);
    const int64_t slept = nowMs() - before;
    EXPECT_GE(slept, 45);
    EXPECT_LT(slept, 1000);
}

TEST(WindowsClock, MicrosecondsAreTheSameCounterFiner) {
    int64_t previous = nowUs();
    for (int i = 0; i < 100000; ++i) {
        const int64_t now = nowUs();
        ASSERT_GE(now, previous);
        previous = now;
    }
    // Read between two millisecond readings, the microseconds fall inside them.
    const int64_t msBefore = nowMs();
    const int64_t us = nowUs();
    const int64_t msAfter = nowMs();
    EXPECT_GE(us / 1000, msBefore);
    EXPECT_LE(us / 1000, msAfter);
    WindowsClock clock;
    EXPECT_GE(clock.nowUs() / 1000, msBefore);
}

}  // namespace
