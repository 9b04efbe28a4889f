#pragma once

#include <cstdint>

// PLACEHOLDER: the plain scalar conversion, to be replaced by the optimised encode/nv12_conversion that is
// being written separately (same signature, bit-identical output).
//
// Converts a width x height BGRA frame (`stride` bytes per row, blue first, byte 3 ignored) into `nv12`: a
// luma plane of height rows x width bytes followed by an interleaved U/V plane of height / 2 rows x width
// bytes, BT.709 limited range in 8.8 fixed point. With an odd width or height the last column or row gets no
// chroma of its own; those chroma bytes keep their earlier contents.
void convertBgraToNv12(const uint8_t* bgra, uint32_t stride, uint32_t width, uint32_t height, uint8_t* nv12);
