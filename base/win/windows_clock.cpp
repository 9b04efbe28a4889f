#include "base/win/windows_clock.h"

#include <windows.h>

namespace {

// The performance counter in units of 1/perSecond s, truncated.
int64_t counterIn(int64_t perSecond) {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Split to keep counter * perSecond from overflowing after long uptimes (the remainder is below the
    // frequency, some 10^7, so its product stays far inside 63 bits).
    const int64_t ticks = counter.QuadPart;
    return ticks / frequency * perSecond + ticks % frequency * perSecond / frequency;
}

}  // namespace

int64_t nowMs() {
    return counterIn(1000);
}

int64_t nowUs() {
    return counterIn(1000000);
}

void WindowsClock::sleepMs(int64_t ms) {
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
}
