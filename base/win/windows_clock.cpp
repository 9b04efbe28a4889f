#include "base/win/windows_clock.h"

#include <windows.h>

int64_t nowMs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    // Split to keep counter * 1000 from overflowing after long uptimes.
    const int64_t ticks = counter.QuadPart;
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

void WindowsClock::sleepMs(int64_t ms) {
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
}
