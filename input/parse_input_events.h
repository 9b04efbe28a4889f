#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/input_event.h"

// Decodes an InputEvents payload (the bytes after the message type): a big-endian u16 count of 1..64,
// then `count` 16-byte records; bytes past the last record are ignored. `out` is emptied first, keeping
// its storage. Returns true with exactly `count` events appended in wire order, or false with `out`
// empty when `data` is null or the payload is shorter than 2 bytes, has a count of 0 or above 64, or is
// shorter than its records. Field values are not validated. Touches only `out`; safe on any thread.
// Allocation failure while growing `out` throws std::bad_alloc.
[[nodiscard]] bool parseInputEvents(const uint8_t* data, size_t length, std::vector<InputEvent>& out);
