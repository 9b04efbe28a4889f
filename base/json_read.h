#pragma once

#include <cstddef>
#include <cstdint>

// The number after "<key>": in `data`, found by plain search (the first occurrence anywhere), skipping
// spaces only; `fallback` when the key is missing or no digit follows. Saturates at 4294967295 and returns
// the unsigned value's bits.
int32_t readJsonInt(const uint8_t* data, size_t length, const char* key, int32_t fallback);
