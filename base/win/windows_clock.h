#pragma once

#include <cstdint>

#include "base/clock.h"

// Whole milliseconds of the performance counter (truncated): monotonic, counting from boot.
int64_t nowMs();
// Whole microseconds of the same counter.
int64_t nowUs();

class WindowsClock : public Clock {
  public:
    int64_t nowMs() override { return ::nowMs(); }
    int64_t nowUs() override { return ::nowUs(); }
    void sleepMs(int64_t ms) override;
};
