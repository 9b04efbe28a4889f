#pragma once

// A place where one thread hands work or state over to another: a post, a wake-up, a flag stored or taken.
//
// In the product it compiles to nothing. A test build configured with TOVA_YIELD_INJECTION=ON (the
// ThreadSanitizer build) defines it as a random pause instead: nothing, a yield or a sleep of up to
// kMaxPauseMicroseconds, drawn from a generator seeded by TOVA_YIELD_SEED (default 1) and the order in
// which threads first pass a point. Runs with different seeds then interleave the threads differently,
// which is what scripts/race-native.sh uses. May be called from any thread.
#if defined(TOVA_YIELD_INJECTION)
void schedulingPoint() noexcept;
#else
inline void schedulingPoint() noexcept {}
#endif
