#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/clock.h"

// A clock that moves only when the code under test sleeps, or when a test advances it. It starts far
// above zero, as the real clock (counting from boot) does, because the session engine uses 0 for "not yet".
// nowMs() may be read from any thread; sleeping, advancing and the records belong to one thread at a time.
class FakeClock : public Clock {
  public:
    static constexpr int64_t kStart = 1'000'000'000;

    int64_t nowMs() override { return now_; }
    void sleepMs(int64_t ms) override {
        sleeps.push_back(ms);
        advance(ms);
    }
    // Moves the clock on without a sleep (work that takes time).
    void advance(int64_t ms) {
        const int64_t now = now_ += ms;
        if (onTick)
            onTick(now);
    }

    std::vector<int64_t> sleeps;
    // Runs on the thread that moved the clock, with the new time: lets a test act between turns.
    std::function<void(int64_t now)> onTick;

  private:
    std::atomic<int64_t> now_{kStart};
};
