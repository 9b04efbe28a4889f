#pragma once

#include <cstddef>
#include <cstdint>

// BGRA to NV12 on the CPU, for the H.264 encoder's system-memory path: BT.709 limited range in 8.8 fixed
// point, integer only, written in place into a staging frame that the caller reuses for every frame. Any
// thread may call; the functions keep no state apart from the kernel chosen once per process.
//
// Each result is rounded to nearest (halves up), and each chroma row of coefficients sums to zero, so a grey
// of any level has U = V = 128 exactly and a uniform colour lands within one level of the exact BT.709
// value, as the GPU conversion's does. The green weight of U is 86 rather than the nearer 87 for that:
// 112 - 87 - 26 would tint every grey towards yellow by one level.
//
// Source: `height` rows of `width` BGRA pixels (4 bytes a pixel, blue first, byte 3 ignored), row r
// starting at bgra + r * sourcePitch; sourcePitch >= width * 4.
//
// Destination `nv12`: a luma plane of height rows x width bytes, immediately followed by an interleaved
// chroma plane of height / 2 rows x width bytes, each row holding U then V for each pair of pixels; the
// pitch of both planes is width. At least width * height + width * (height / 2) bytes.
//
//   Y = ((47 R + 157 G + 16 B + 128) >> 8) + 16, clamped to 16..235, for every pixel.
//   For each complete 2x2 block at even (x, y): B', G', R' = the sum of each channel over the block >> 2;
//   U = ((112 B' - 86 G' - 26 R' + 128) >> 8) + 128 and V = ((112 R' - 102 G' - 10 B' + 128) >> 8) + 128,
//   with >> flooring negative values, each clamped to 16..240; U at chroma row y / 2, byte x, V at byte x + 1.
//   (The floor of the block average shifts all three channels alike, which chroma weights summing to zero
//   cancel.)
//
// With an odd width or height the last column or row has no block of its own: those chroma bytes (the
// last byte of every chroma row; anything past the chroma plane) keep their earlier contents.
void convertBgraToNv12(const uint8_t* bgra, size_t sourcePitch, uint32_t width, uint32_t height, uint8_t* nv12);

// The implementations behind convertBgraToNv12, which uses the fastest one the processor supports
// (AVX2 when present, else SSE2, the x86-64 baseline). Every kernel gives the same bytes; tests and the
// benchmark name one to check or time it on its own.
enum class Nv12Kernel { Scalar, Sse2, Avx2 };

// Whether this processor can run `kernel`. Scalar and SSE2 always can.
bool nv12KernelSupported(Nv12Kernel kernel);

// The kernel convertBgraToNv12 uses on this processor.
Nv12Kernel nv12FastestKernel();

// convertBgraToNv12 through `kernel`, which must be supported.
void convertBgraToNv12With(Nv12Kernel kernel,
                           const uint8_t* bgra,
                           size_t sourcePitch,
                           uint32_t width,
                           uint32_t height,
                           uint8_t* nv12);
