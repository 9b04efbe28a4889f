#include "base/scheduling_point.h"

#if defined(TOVA_YIELD_INJECTION)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

constexpr uint32_t kMaxPauseMicroseconds = 200;

uint64_t baseSeed() {
    static const uint64_t seed = [] {
        const char* text = std::getenv("TOVA_YIELD_SEED");
        return text ? std::strtoull(text, nullptr, 10) : 1;
    }();
    return seed;
}

// splitmix64: a well-mixed sequence from any seed, cheap enough for every pass of a point.
uint64_t next(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

void schedulingPoint() noexcept {
    static std::atomic<uint64_t> threadsSeen{0};
    thread_local uint64_t state = baseSeed() * 0x100000001B3ull + threadsSeen.fetch_add(1);
    const uint64_t draw = next(state);
    // Half the passes go straight on, so that the fast paths stay in the mix; a quarter yield, a quarter
    // sleep for a while.
    switch (draw & 3) {
        case 0:
        case 1:
            return;
        case 2:
            std::this_thread::yield();
            return;
        default:
            std::this_thread::sleep_for(std::chrono::microseconds((draw >> 8) % (kMaxPauseMicroseconds + 1)));
    }
}

#endif
