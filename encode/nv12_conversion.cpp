#include "encode/nv12_conversion.h"

#include <immintrin.h>

#include <algorithm>

// Three kernels give the same bytes. The scalar one also finishes what the vector kernels leave: the
// columns past their last whole group of pixels, and nothing else.
//
// The SSE2 kernel works on 16 pixels of two rows at a time. Each pixel dword is split into two pairs of
// 16-bit words, (B, R) and (G, A):
// - luma: pmaddwd with (16, 47) and (157, 0) gives 16 B + 47 R + 157 G per pixel as a dword, exactly, and
//   the rounding 128 is added before the shift;
// - chroma: the (B, R) and (G, A) words of the two rows are added, then the even and odd pixels of each
//   pair, and shifted right by 2: (B', R') and (G', A') per block, at most 255 each. U and V come out
//   side by side as 16-bit words from (B', R') x 112, (R', B') x (-26, -10) and (G', G') x (-86, -102).
//   The products wrap modulo 2^16, but the true sums x lie in -28560..28560, so the wrapped sum is exact.
//   Adding 0x8080 makes it x + 128 + 32768, in 4336..61456, and a logical shift by 8 then gives
//   ((x + 128) >> 8) + 128 with the shift flooring, as the formula asks.
// No clamp binds: Y is at most ((220 * 255 + 128) >> 8) + 16 = 235 and at least 16, and since each chroma
// row has one positive weight of 112 and negative weights summing to -112, U and V lie in 16..240. The
// vector kernels therefore clamp nothing. The AVX2 kernel, with byte multiplies, is described at its code.

namespace {

constexpr uint8_t lumaOf(const uint8_t* p) {
    const int y = ((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16;
    return static_cast<uint8_t>(std::clamp(y, 16, 235));
}

// The 2x2 block whose upper-left pixel is `upper` and whose lower-left pixel is `lower`.
inline void chromaOf(const uint8_t* upper, const uint8_t* lower, uint8_t* uv) {
    const int b = (upper[0] + upper[4] + lower[0] + lower[4]) >> 2;
    const int g = (upper[1] + upper[5] + lower[1] + lower[5]) >> 2;
    const int r = (upper[2] + upper[6] + lower[2] + lower[6]) >> 2;
    uv[0] = static_cast<uint8_t>(std::clamp(((112 * b - 86 * g - 26 * r + 128) >> 8) + 128, 16, 240));
    uv[1] = static_cast<uint8_t>(std::clamp(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128, 16, 240));
}

void lumaRow(const uint8_t* row, uint32_t from, uint32_t width, uint8_t* y) {
    for (uint32_t x = from; x < width; ++x)
        y[x] = lumaOf(row + size_t{x} * 4);
}

// Blocks whose left column is at `from` (even) or later.
void chromaRow(const uint8_t* upper, const uint8_t* lower, uint32_t from, uint32_t width, uint8_t* uv) {
    for (uint32_t x = from; x + 1 < width; x += 2)
        chromaOf(upper + size_t{x} * 4, lower + size_t{x} * 4, uv + x);
}

struct Frame {
    const uint8_t* bgra;
    size_t pitch;
    uint32_t width;
    uint32_t height;
    uint8_t* nv12;

    const uint8_t* source(uint32_t y) const { return bgra + y * pitch; }
    uint8_t* luma(uint32_t y) const { return nv12 + size_t{y} * width; }
    uint8_t* chroma(uint32_t y) const { return nv12 + size_t{width} * height + size_t{y / 2} * width; }
};

// Row pairs through `pair(upper, lower, lumaUpper, lumaLower, chroma, width)` and a last odd row through
// `single(row, luma, width)`; each returns the column where it stopped, and the scalar code finishes the
// row from there.
template <typename Pair, typename Single>
inline void convertRows(const Frame& f, Pair pair, Single single) {
    uint32_t y = 0;
    for (; y + 1 < f.height; y += 2) {
        const uint8_t* upper = f.source(y);
        const uint8_t* lower = f.source(y + 1);
        const uint32_t x = pair(upper, lower, f.luma(y), f.luma(y + 1), f.chroma(y), f.width);
        lumaRow(upper, x, f.width, f.luma(y));
        lumaRow(lower, x, f.width, f.luma(y + 1));
        chromaRow(upper, lower, x, f.width, f.chroma(y));
    }
    if (y < f.height) {
        const uint32_t x = single(f.source(y), f.luma(y), f.width);
        lumaRow(f.source(y), x, f.width, f.luma(y));
    }
}

uint32_t noPair(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t) {
    return 0;
}
uint32_t noSingle(const uint8_t*, uint8_t*, uint32_t) {
    return 0;
}

#define TOVA_INLINE inline __attribute__((always_inline))

constexpr int wordPair(int low, int high) {
    return static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) | static_cast<uint16_t>(low));
}

// ---- SSE2: 4 pixels a vector ----

TOVA_INLINE __m128i load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TOVA_INLINE void store128(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (B, R) and (G, A) words of each pixel dword.
TOVA_INLINE __m128i blueRed(__m128i p) {
    return _mm_and_si128(p, _mm_set1_epi32(0x00FF00FF));
}
TOVA_INLINE __m128i greenAlpha(__m128i p) {
    return _mm_srli_epi16(p, 8);
}

// Y - 16 of each pixel, as dwords.
TOVA_INLINE __m128i luma4(__m128i br, __m128i ga) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, _mm_set1_epi32(wordPair(16, 47))),
                                      _mm_madd_epi16(ga, _mm_set1_epi32(wordPair(157, 0))));
    return _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
}

// Words of the two rows' sums of pixels 0..3 and 4..7 -> the block averages of blocks 0..3.
TOVA_INLINE __m128i blockAverage(__m128i first, __m128i second) {
    const __m128 a = _mm_castsi128_ps(first);
    const __m128 b = _mm_castsi128_ps(second);
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_srli_epi16(_mm_add_epi16(even, odd), 2);
}

// (U, V) words of four blocks from their (B', R') and (G', A') words.
TOVA_INLINE __m128i chroma4(__m128i br, __m128i ga) {
    const __m128i rb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i gg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ga, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
    __m128i sum = _mm_mullo_epi16(br, _mm_set1_epi16(112));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(rb, _mm_set1_epi32(wordPair(-26, -10))));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(gg, _mm_set1_epi32(wordPair(-86, -102))));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(static_cast<short>(0x8080))), 8);
}

// Pixels 8h .. 8h + 7 of both rows: their luma as words, and the chroma words of their four blocks.
struct Half128 {
    __m128i upper;
    __m128i lower;
    __m128i uv;
};
TOVA_INLINE Half128 half16(const uint8_t* upper, const uint8_t* lower) {
    const __m128i u0 = load128(upper), u1 = load128(upper + 16);
    const __m128i l0 = load128(lower), l1 = load128(lower + 16);
    const __m128i ubr0 = blueRed(u0), uga0 = greenAlpha(u0), ubr1 = blueRed(u1), uga1 = greenAlpha(u1);
    const __m128i lbr0 = blueRed(l0), lga0 = greenAlpha(l0), lbr1 = blueRed(l1), lga1 = greenAlpha(l1);
    Half128 h;
    h.upper = _mm_packs_epi32(luma4(ubr0, uga0), luma4(ubr1, uga1));
    h.lower = _mm_packs_epi32(luma4(lbr0, lga0), luma4(lbr1, lga1));
    const __m128i br = blockAverage(_mm_add_epi16(ubr0, lbr0), _mm_add_epi16(ubr1, lbr1));
    const __m128i ga = blockAverage(_mm_add_epi16(uga0, lga0), _mm_add_epi16(uga1, lga1));
    h.uv = chroma4(br, ga);
    return h;
}

TOVA_INLINE __m128i lumaBytes(__m128i first, __m128i second) {
    return _mm_add_epi8(_mm_packus_epi16(first, second), _mm_set1_epi8(16));
}
TOVA_INLINE __m128i chromaBytes(__m128i first, __m128i second) {
    return _mm_packus_epi16(first, second);
}

TOVA_INLINE void pair16(const uint8_t* upper,
                        const uint8_t* lower,
                        uint8_t* lumaUpper,
                        uint8_t* lumaLower,
                        uint8_t* uv) {
    const Half128 a = half16(upper, lower);
    const Half128 b = half16(upper + 32, lower + 32);
    store128(lumaUpper, lumaBytes(a.upper, b.upper));
    store128(lumaLower, lumaBytes(a.lower, b.lower));
    store128(uv, chromaBytes(a.uv, b.uv));
}

TOVA_INLINE void single16(const uint8_t* row, uint8_t* luma) {
    __m128i words[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i p0 = load128(row + 32 * h), p1 = load128(row + 32 * h + 16);
        words[h] = _mm_packs_epi32(luma4(blueRed(p0), greenAlpha(p0)), luma4(blueRed(p1), greenAlpha(p1)));
    }
    store128(luma, lumaBytes(words[0], words[1]));
}

uint32_t pairSse2(const uint8_t* upper,
                  const uint8_t* lower,
                  uint8_t* lumaUpper,
                  uint8_t* lumaLower,
                  uint8_t* uv,
                  uint32_t width) {
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
        pair16(upper + size_t{x} * 4, lower + size_t{x} * 4, lumaUpper + x, lumaLower + x, uv + x);
    return x;
}

uint32_t singleSse2(const uint8_t* row, uint8_t* luma, uint32_t width) {
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
        single16(row + size_t{x} * 4, luma + x);
    return x;
}

// ---- AVX2: 8 pixels a vector, with byte multiplies ----
// Luma: pmaddubsw takes its unsigned operand from (16, 157, 47, 0) and its signed one from the pixel
// bytes minus 128 (xor 0x80), so 157 fits and nothing saturates: the word pairs are 16 B + 157 G - 22144
// and 47 R - 6016. pmaddwd with ones adds them: t = Y' - 28160 = Y' - 110 * 256, so
// Y = ((t + 128) >> 8) + 126 with the shift flooring; t fits 16 bits for the packs.
// Chroma: a byte shuffle puts the same channel of neighbouring pixels side by side, pmaddubsw with ones
// sums them, the two rows are added and shifted right by 2: (B', G', R', A') per block, packed to bytes.
// Then pmaddubsw of those bytes with (112, -86, 112, 0), plus pmaddubsw of them rotated by two bytes
// (R', A', B', G') with (-26, 0, -10, -102), gives the (U, V) word pair of the block; no partial sum
// leaves -28560..28560, so none saturates.
// In-lane packs leave 4-byte groups in the order 0, 2, 4, 6, 1, 3, 5, 7; one dword permute per stored
// vector restores memory order.

#define TOVA_AVX2 __attribute__((target("avx2")))
#define TOVA_AVX2_INLINE inline __attribute__((always_inline, target("avx2")))

constexpr int bytes4(int b0, int b1, int b2, int b3) {
    return static_cast<int>(
        static_cast<uint32_t>(static_cast<uint8_t>(b0)) | static_cast<uint32_t>(static_cast<uint8_t>(b1)) << 8 |
        static_cast<uint32_t>(static_cast<uint8_t>(b2)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b3)) << 24);
}

TOVA_AVX2_INLINE __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TOVA_AVX2_INLINE void store256(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
TOVA_AVX2_INLINE __m256i inMemoryOrder(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// (x + 128) >> 8 of each signed word, the shift flooring, in one instruction: pmulhrsw by 128 gives
// ((x * 128 >> 14) + 1) >> 1 = (floor(x / 128) + 1) >> 1, which is floor((x + 128) / 256).
TOVA_AVX2_INLINE __m256i roundedShift8(__m256i x) {
    return _mm256_mulhrs_epi16(x, _mm256_set1_epi16(128));
}

// Y' - 28160 of each pixel, as dwords.
TOVA_AVX2_INLINE __m256i lumaOffset8(__m256i p) {
    const __m256i centred = _mm256_xor_si256(p, _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_set1_epi32(bytes4(16, 157, 47, 0)), centred);
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// The luma bytes of 32 pixels of one row.
TOVA_AVX2_INLINE __m256i luma32(const uint8_t* row) {
    const __m256i first = _mm256_packs_epi32(lumaOffset8(load256(row)), lumaOffset8(load256(row + 32)));
    const __m256i second = _mm256_packs_epi32(lumaOffset8(load256(row + 64)), lumaOffset8(load256(row + 96)));
    const __m256i bytes = _mm256_packs_epi16(roundedShift8(first), roundedShift8(second));
    return inMemoryOrder(_mm256_add_epi8(bytes, _mm256_set1_epi8(126)));
}

// (B', G', R', A') words of the four blocks under 8 pixels of two rows.
TOVA_AVX2_INLINE __m256i blockAverages(const uint8_t* upper, const uint8_t* lower) {
    const __m256i neighbours = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                                3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i top = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load256(upper), neighbours), ones);
    const __m256i bottom = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load256(lower), neighbours), ones);
    return _mm256_srli_epi16(_mm256_add_epi16(top, bottom), 2);
}

// (U - 128, V - 128) words of the blocks whose (B', G', R', A') bytes fill the dwords of v.
TOVA_AVX2_INLINE __m256i chroma8(__m256i v) {
    const __m256i rotate = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                                            5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i direct = _mm256_maddubs_epi16(v, _mm256_set1_epi32(bytes4(112, -86, 112, 0)));
    const __m256i rotated =
        _mm256_maddubs_epi16(_mm256_shuffle_epi8(v, rotate), _mm256_set1_epi32(bytes4(-26, 0, -10, -102)));
    return roundedShift8(_mm256_add_epi16(direct, rotated));
}

TOVA_AVX2_INLINE void pair32(const uint8_t* upper,
                             const uint8_t* lower,
                             uint8_t* lumaUpper,
                             uint8_t* lumaLower,
                             uint8_t* uv) {
    store256(lumaUpper, luma32(upper));
    store256(lumaLower, luma32(lower));
    const __m256i first = _mm256_packus_epi16(blockAverages(upper, lower), blockAverages(upper + 32, lower + 32));
    const __m256i second =
        _mm256_packus_epi16(blockAverages(upper + 64, lower + 64), blockAverages(upper + 96, lower + 96));
    // -112..112 as signed bytes; flipping the top bit adds 128.
    const __m256i bytes = _mm256_xor_si256(_mm256_packs_epi16(chroma8(first), chroma8(second)),
                                           _mm256_set1_epi8(static_cast<char>(0x80)));
    store256(uv, inMemoryOrder(bytes));
}

TOVA_AVX2_INLINE void single32(const uint8_t* row, uint8_t* luma) {
    store256(luma, luma32(row));
}

TOVA_AVX2 uint32_t pairAvx2(const uint8_t* upper,
                            const uint8_t* lower,
                            uint8_t* lumaUpper,
                            uint8_t* lumaLower,
                            uint8_t* uv,
                            uint32_t width) {
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32)
        pair32(upper + size_t{x} * 4, lower + size_t{x} * 4, lumaUpper + x, lumaLower + x, uv + x);
    if (x + 16 <= width) {
        pair16(upper + size_t{x} * 4, lower + size_t{x} * 4, lumaUpper + x, lumaLower + x, uv + x);
        x += 16;
    }
    return x;
}

TOVA_AVX2 uint32_t singleAvx2(const uint8_t* row, uint8_t* luma, uint32_t width) {
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32)
        single32(row + size_t{x} * 4, luma + x);
    if (x + 16 <= width) {
        single16(row + size_t{x} * 4, luma + x);
        x += 16;
    }
    return x;
}

void convertScalar(const Frame& f) {
    convertRows(f, noPair, noSingle);
}
void convertSse2(const Frame& f) {
    convertRows(f, pairSse2, singleSse2);
}
void convertAvx2(const Frame& f) {
    convertRows(f, pairAvx2, singleAvx2);
}

}  // namespace

bool nv12KernelSupported(Nv12Kernel kernel) {
    switch (kernel) {
        case Nv12Kernel::Scalar:
        case Nv12Kernel::Sse2:
            return true;
        case Nv12Kernel::Avx2:
            // libgcc's check includes the operating system's saving of the AVX registers (XGETBV).
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
    }
    return false;
}

Nv12Kernel nv12FastestKernel() {
    static const Nv12Kernel fastest = nv12KernelSupported(Nv12Kernel::Avx2) ? Nv12Kernel::Avx2 : Nv12Kernel::Sse2;
    return fastest;
}

void convertBgraToNv12With(Nv12Kernel kernel,
                           const uint8_t* bgra,
                           size_t sourcePitch,
                           uint32_t width,
                           uint32_t height,
                           uint8_t* nv12) {
    const Frame f{bgra, sourcePitch, width, height, nv12};
    switch (kernel) {
        case Nv12Kernel::Scalar:
            convertScalar(f);
            return;
        case Nv12Kernel::Sse2:
            convertSse2(f);
            return;
        case Nv12Kernel::Avx2:
            convertAvx2(f);
            return;
    }
}

void convertBgraToNv12(const uint8_t* bgra, size_t sourcePitch, uint32_t width, uint32_t height, uint8_t* nv12) {
    convertBgraToNv12With(nv12FastestKernel(), bgra, sourcePitch, width, height, nv12);
}
