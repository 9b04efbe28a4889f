#pragma once

#include <cstdint>

// Milliseconds of a monotonic clock with an arbitrary zero point (on Windows the performance counter, which
// counts from boot), and sleeping. Everything that waits, retries, times out or schedules takes its time
// from one injected clock, so that timing is tested without waiting. nowMs() and nowUs() may be called from
// any thread; sleepMs() blocks the calling thread.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
    // The same clock in microseconds, for diagnostics that time steps shorter than a millisecond. A clock
    // without a finer reading gives its milliseconds.
    virtual int64_t nowUs() { return nowMs() * 1000; }
    virtual void sleepMs(int64_t ms) = 0;
};
