#pragma once

#include <cstdint>

#include "base/clock.h"

// Whole milliseconds of the performance counter (truncated): monotonic, counting from boot.
int64_t nowMs();

class WindowsClock : public Clock {
  public:
    int64_t nowMs() override { return ::nowMs(); }
    void sleepMs(int64_t ms) override;
};
