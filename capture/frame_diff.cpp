#include "capture/frame_diff.h"

#include <algorithm>
#include <cstring>

#if !defined(__x86_64__)
#error "capture/frame_diff.cpp is written for x86-64 (SSE2 baseline, AVX2 chosen at run time)"
#endif

#include <immintrin.h>

namespace {

constexpr size_t kCellBytes = size_t{FrameDiff::kCellSize} * 4;

// Blue, green and red of a little-endian BGRA pixel read as one 32-bit word; the alpha byte is the top one.
constexpr uint32_t kColourBits = 0x00FFFFFF;

// The comparison loops below return, for `bytes` (a multiple of 4) at a and b, `bytes` when no pixel
// differs in colour, else the offset of the kCellBytes block, counted from a, that holds the first
// difference. Callers start them on a cell boundary, so a block is a cell. Differences are OR-ed over a
// whole block and tested once, with the alpha bytes masked out at the test: masking costs one instruction
// per cell, not one per load, and a block with no difference is as cheap as in memcmp.

bool wordsDiffer(const uint8_t* a, const uint8_t* b, size_t bytes) {
    uint32_t acc = 0;
    for (size_t i = 0; i < bytes; i += 4) {
        uint32_t x;
        uint32_t y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        acc |= x ^ y;
    }
    return (acc & kColourBits) != 0;
}

__m128i xor16(const uint8_t* a, const uint8_t* b) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

// SSE2 has no PTEST: compare with zero and collect the byte mask.
bool colourBitsSet(__m128i acc) {
    const __m128i colour = _mm_and_si128(acc, _mm_set1_epi32(static_cast<int>(kColourBits)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(colour, _mm_setzero_si128())) != 0xFFFF;
}

size_t firstDifferenceSse2(const uint8_t* a, const uint8_t* b, size_t bytes) {
    static_assert(kCellBytes == 8 * 16, "one block is eight 16-byte loads");
    size_t i = 0;
    for (; i + kCellBytes <= bytes; i += kCellBytes) {
        const __m128i acc0 = _mm_or_si128(_mm_or_si128(xor16(a + i, b + i), xor16(a + i + 16, b + i + 16)),
                                          _mm_or_si128(xor16(a + i + 32, b + i + 32), xor16(a + i + 48, b + i + 48)));
        const __m128i acc1 = _mm_or_si128(_mm_or_si128(xor16(a + i + 64, b + i + 64), xor16(a + i + 80, b + i + 80)),
                                          _mm_or_si128(xor16(a + i + 96, b + i + 96), xor16(a + i + 112, b + i + 112)));
        if (colourBitsSet(_mm_or_si128(acc0, acc1)))
            return i;
    }
    if (i == bytes)
        return bytes;
    // The cut last cell of a row: whole 16-byte pieces, then single pixels.
    __m128i acc = _mm_setzero_si128();
    size_t j = i;
    for (; j + 16 <= bytes; j += 16)
        acc = _mm_or_si128(acc, xor16(a + j, b + j));
    return colourBitsSet(acc) || wordsDiffer(a + j, b + j, bytes - j) ? i : bytes;
}

// Built for AVX2 whatever the compiler flags, and called only where the processor has it. It keeps every
// value in registers: mingw-w64 GCC cannot align the stack to 32 bytes, so a ymm value spilled to the stack
// would be stored with an aligned move to a misaligned slot. Unoptimised builds spill everything, so a
// Windows build without optimisation runs the SSE2 loop only.
#if defined(_WIN32) && !defined(__OPTIMIZE__)
#define TOVA_FRAME_DIFF_AVX2 0
#else
#define TOVA_FRAME_DIFF_AVX2 1
#endif

__attribute__((target("avx2"), always_inline)) inline __m256i xor32(const uint8_t* a, const uint8_t* b) {
    return _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)));
}

__attribute__((target("avx2"))) size_t firstDifferenceAvx2(const uint8_t* a, const uint8_t* b, size_t bytes) {
    static_assert(kCellBytes == 4 * 32, "one block is four 32-byte loads");
    const __m256i colour = _mm256_set1_epi32(static_cast<int>(kColourBits));
    size_t i = 0;
    for (; i + kCellBytes <= bytes; i += kCellBytes) {
        const __m256i acc =
            _mm256_or_si256(_mm256_or_si256(xor32(a + i, b + i), xor32(a + i + 32, b + i + 32)),
                            _mm256_or_si256(xor32(a + i + 64, b + i + 64), xor32(a + i + 96, b + i + 96)));
        if (!_mm256_testz_si256(acc, colour))
            return i;
    }
    if (i == bytes)
        return bytes;
    // The cut last cell of a row: whole 32-byte pieces, then the last 1 to 7 pixels with a masked load,
    // which reads nothing past the row for the lanes it leaves out.
    __m256i acc = _mm256_setzero_si256();
    size_t j = i;
    for (; j + 32 <= bytes; j += 32)
        acc = _mm256_or_si256(acc, xor32(a + j, b + j));
    if (j < bytes) {
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>((bytes - j) / 4)),
                                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i x = _mm256_maskload_epi32(reinterpret_cast<const int*>(a + j), lanes);
        const __m256i y = _mm256_maskload_epi32(reinterpret_cast<const int*>(b + j), lanes);
        acc = _mm256_or_si256(acc, _mm256_xor_si256(x, y));
    }
    return _mm256_testz_si256(acc, colour) ? bytes : i;
}

}  // namespace

FrameDiff::Simd FrameDiff::bestSimd() {
    // Also checks that the operating system saves the ymm registers (OSXSAVE and XCR0), not only CPUID.
    __builtin_cpu_init();
    return TOVA_FRAME_DIFF_AVX2 && __builtin_cpu_supports("avx2") ? Simd::Avx2 : Simd::Sse2;
}

FrameDiff::FrameDiff(Simd simd)
    : simd_(simd == Simd::Avx2 && bestSimd() == Simd::Avx2 ? Simd::Avx2 : Simd::Sse2),
      firstDifference_(simd_ == Simd::Avx2 ? firstDifferenceAvx2 : firstDifferenceSse2) {}

void FrameDiff::diff(const FramePixels& previous,
                     const FramePixels& current,
                     uint32_t width,
                     uint32_t height,
                     std::vector<Rect>& changed) {
    changed.clear();
    above_.clear();
    if (width == 0 || height == 0)
        return;
    const uint32_t cell = kCellSize;
    columns_ = (size_t{width} + cell - 1) / cell;
    if (cells_.size() < columns_)
        cells_.resize(columns_);
    // At most every other cell starts a run.
    above_.reserve(columns_ / 2 + 1);
    runs_.reserve(columns_ / 2 + 1);
    const size_t rowBytes = size_t{width} * 4;
    for (uint32_t top = 0; top < height;) {
        const uint32_t bottom = height - top < cell ? height : top + cell;
        std::fill_n(cells_.begin(), columns_, uint8_t{0});
        marked_ = 0;
        // Once every cell of the cell row has changed, its remaining rows cannot add anything.
        for (uint32_t y = top; y < bottom && marked_ < columns_; ++y)
            compareRow(previous.rows + size_t{y} * previous.stride, current.rows + size_t{y} * current.stride,
                       rowBytes);
        closeCellRow(static_cast<int32_t>(top), static_cast<int32_t>(bottom), width, changed);
        top = bottom;
    }
}

// Marks the cells of one pixel row that differ, skipping cells already marked: each stretch of unmarked
// cells is searched in one call, from the cell after each hit, so an unchanged row costs one pass.
void FrameDiff::compareRow(const uint8_t* previous, const uint8_t* current, size_t rowBytes) {
    size_t column = 0;
    while (column < columns_) {
        if (cells_[column]) {
            ++column;
            continue;
        }
        size_t end = column + 1;
        if (marked_ == 0) {
            end = columns_;
        } else {
            while (end < columns_ && !cells_[end])
                ++end;
        }
        const size_t begin = column * kCellBytes;
        const size_t bytes = std::min(end * kCellBytes, rowBytes) - begin;
        const size_t at = firstDifference_(previous + begin, current + begin, bytes);
        if (at == bytes) {
            column = end;
            continue;
        }
        const size_t hit = column + at / kCellBytes;
        cells_[hit] = 1;
        ++marked_;
        column = hit + 1;
    }
}

// Turns the marked cells of the cell row [top, bottom) into runs, and each run into a new rectangle or the
// downward extension of the one above it. Both run lists ascend by column, so one forward walk pairs them.
void FrameDiff::closeCellRow(int32_t top, int32_t bottom, uint32_t width, std::vector<Rect>& changed) {
    runs_.clear();
    if (marked_ > 0) {
        size_t k = 0;
        size_t column = 0;
        while (column < columns_) {
            if (!cells_[column]) {
                ++column;
                continue;
            }
            size_t end = column + 1;
            while (end < columns_ && cells_[end])
                ++end;
            while (k < above_.size() && above_[k].first < column)
                ++k;
            const auto first = static_cast<uint32_t>(column);
            const auto last = static_cast<uint32_t>(end);
            if (k < above_.size() && above_[k].first == first && above_[k].end == last) {
                changed[above_[k].rect].bottom = bottom;
                runs_.push_back({first, last, above_[k].rect});
            } else {
                const size_t right = std::min(end * kCellSize, size_t{width});
                changed.push_back({static_cast<int32_t>(column * kCellSize), top, static_cast<int32_t>(right), bottom});
                runs_.push_back({first, last, changed.size() - 1});
            }
            column = end;
        }
    }
    std::swap(above_, runs_);
}
