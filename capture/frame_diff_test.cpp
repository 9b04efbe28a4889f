#include "capture/frame_diff.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "testing/reference_frame_diff.h"

static void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

using Rects = std::vector<Rect>;

// A width x height BGRA frame whose rows are width * 4 + padding bytes apart. The buffer ends right after
// the last pixel of the last row, so a read past it shows up under AddressSanitizer.
struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bytes;

    uint8_t* pixel(uint32_t x, uint32_t y) { return bytes.data() + size_t{y} * stride + size_t{x} * 4; }
    FramePixels view() const { return {bytes.data(), stride}; }
};

// A picture drawn from `pictureSeed` (every alpha byte 0xFF, as the GDI grab leaves it) in rows padded with
// bytes drawn from `paddingSeed`: two frames with the same picture and different padding seeds differ only
// in bytes that are not image.
Frame makeFrame(uint32_t width, uint32_t height, uint32_t padding, uint32_t pictureSeed, uint32_t paddingSeed) {
    Frame f;
    f.width = width;
    f.height = height;
    f.stride = width * 4 + padding;
    f.bytes.resize(height == 0 ? 0 : size_t{height - 1} * f.stride + size_t{width} * 4);
    std::mt19937 picture(pictureSeed);
    std::mt19937 garbage(paddingSeed);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = f.pixel(x, y);
            p[0] = static_cast<uint8_t>(picture());
            p[1] = static_cast<uint8_t>(picture());
            p[2] = static_cast<uint8_t>(picture());
            p[3] = 0xFF;
        }
        if (y + 1 < height) {
            for (uint32_t i = 0; i < padding; ++i)
                f.bytes[size_t{y} * f.stride + size_t{width} * 4 + i] = static_cast<uint8_t>(garbage());
        }
    }
    return f;
}

// The SIMD levels this machine can run: always SSE2, and AVX2 where available.
std::vector<FrameDiff::Simd> simdLevels() {
    std::vector<FrameDiff::Simd> levels{FrameDiff::Simd::Sse2};
    if (FrameDiff::bestSimd() == FrameDiff::Simd::Avx2)
        levels.push_back(FrameDiff::Simd::Avx2);
    return levels;
}

const char* simdName(FrameDiff::Simd simd) {
    return simd == FrameDiff::Simd::Avx2 ? "avx2" : "sse2";
}

Rects diffOf(FrameDiff& diff, const Frame& previous, const Frame& current) {
    Rects out;
    diff.diff(previous.view(), current.view(), current.width, current.height, out);
    return out;
}

Rects referenceOf(const Frame& previous, const Frame& current) {
    return reference::frameDiff(previous.bytes.data(), previous.stride, current.bytes.data(), current.stride,
                                static_cast<int>(current.width), static_cast<int>(current.height),
                                FrameDiff::kCellSize);
}

struct Change {
    uint32_t x;
    uint32_t y;
    int byte = 0;  // 0 blue, 1 green, 2 red, 3 alpha
};

TEST(FrameDiff, Cases) {
    static_assert(FrameDiff::kCellSize == 32, "the cases below are drawn for 32-pixel cells");
    struct Case {
        const char* what;
        uint32_t width, height;
        std::vector<Change> changes;
        Rects out;
    };
    std::vector<Change> everything;
    for (uint32_t y = 0; y < 70; ++y) {
        for (uint32_t x = 0; x < 100; ++x)
            everything.push_back({x, y, static_cast<int>((x + y) % 3)});
    }
    std::vector<Change> block;  // pixels 10..80 x 10..50 of a 128x96 frame
    for (uint32_t y = 10; y <= 50; ++y) {
        for (uint32_t x = 10; x <= 80; ++x)
            block.push_back({x, y});
    }
    const Case cases[] = {
        {"identical frames", 96, 64, {}, {}},
        {"top left pixel of a cell", 96, 96, {{32, 32}}, {{32, 32, 64, 64}}},
        {"top right pixel of a cell", 96, 96, {{63, 32}}, {{32, 32, 64, 64}}},
        {"bottom left pixel of a cell", 96, 96, {{32, 63}}, {{32, 32, 64, 64}}},
        {"bottom right pixel of a cell", 96, 96, {{63, 63}}, {{32, 32, 64, 64}}},
        {"top left pixel of an odd frame", 70, 45, {{0, 0}}, {{0, 0, 32, 32}}},
        {"top right pixel of an odd frame", 70, 45, {{69, 0}}, {{64, 0, 70, 32}}},
        {"bottom left pixel of an odd frame", 70, 45, {{0, 44}}, {{0, 32, 32, 45}}},
        {"bottom right pixel of an odd frame", 70, 45, {{69, 44}}, {{64, 32, 70, 45}}},
        {"four frame corners: equal runs in both cell rows merge downwards",
         70,
         45,
         {{0, 0}, {69, 0}, {0, 44}, {69, 44}},
         {{0, 0, 32, 45}, {64, 0, 70, 45}}},
        {"a 1x1 frame", 1, 1, {{0, 0, 2}}, {{0, 0, 1, 1}}},
        {"a frame one pixel wider and taller than a cell", 33, 33, {{32, 32}}, {{32, 32, 33, 33}}},
        {"the last pixel of a row 7 pixels past a cell", 39, 2, {{38, 1}}, {{32, 0, 39, 2}}},
        {"the first pixel of a frame row after a cut cell", 39, 2, {{0, 1}}, {{0, 0, 32, 2}}},
        {"green alone", 8, 8, {{3, 4, 1}}, {{0, 0, 8, 8}}},
        {"red alone", 8, 8, {{3, 4, 2}}, {{0, 0, 8, 8}}},
        {"alpha alone does not count", 96, 64, {{5, 5, 3}, {40, 40, 3}, {95, 63, 3}}, {}},
        {"everything changed", 100, 70, everything, {{0, 0, 100, 70}}},
        {"neighbouring cells of a cell row form one run", 96, 32, {{31, 0}, {32, 31}}, {{0, 0, 64, 32}}},
        {"a block over six cells", 128, 96, block, {{0, 0, 96, 64}}},
        {"a longer run below starts a new rectangle",
         96,
         64,
         {{0, 0}, {0, 32}, {32, 32}},
         {{0, 0, 32, 32}, {0, 32, 64, 64}}},
        {"a shorter run below starts a new rectangle",
         96,
         64,
         {{0, 0}, {32, 0}, {0, 32}},
         {{0, 0, 64, 32}, {0, 32, 32, 64}}},
        {"a run that starts later below starts a new rectangle",
         96,
         64,
         {{0, 0}, {32, 0}, {32, 32}},
         {{0, 0, 64, 32}, {32, 32, 64, 64}}},
        {"an unchanged cell row between two runs keeps them apart",
         32,
         96,
         {{0, 0}, {0, 64}},
         {{0, 0, 32, 32}, {0, 64, 32, 96}}},
        {"a run merges downwards past a run that appears beside it",
         160,
         96,
         {{0, 0}, {32, 0}, {0, 40}, {63, 40}, {0, 95}, {40, 95}, {100, 33}},
         {{0, 0, 64, 96}, {96, 32, 128, 64}}},
        {"a run keeps merging when the run before it ends",
         160,
         96,
         {{0, 0}, {100, 0}, {100, 32}, {100, 64}},
         {{0, 0, 32, 32}, {96, 0, 128, 96}}},
        {"ordered by top edge, then left edge",
         160,
         64,
         {{150, 0}, {0, 32}, {150, 32}, {70, 40}},
         {{128, 0, 160, 64}, {0, 32, 32, 64}, {64, 32, 96, 64}}},
    };
    struct Strides {
        const char* what;
        uint32_t previousPadding, currentPadding;
    };
    const Strides strides[] = {{"rows width * 4 apart", 0, 0}, {"padded rows with garbage", 12, 36}};
    for (FrameDiff::Simd simd : simdLevels()) {
        FrameDiff diff(simd);
        for (const Strides& s : strides) {
            for (const Case& c : cases) {
                const Frame previous = makeFrame(c.width, c.height, s.previousPadding, 7, 100);
                Frame current = makeFrame(c.width, c.height, s.currentPadding, 7, 200);
                for (const Change& change : c.changes)
                    current.pixel(change.x, change.y)[change.byte] ^= 0x01;
                const std::string what = std::string(c.what) + ", " + s.what + ", " + simdName(simd);
                EXPECT_EQ(diffOf(diff, previous, current), c.out) << what;
                EXPECT_EQ(referenceOf(previous, current), c.out) << what << " (reference)";
            }
        }
    }
}

TEST(FrameDiff, ZeroSizedFramesReadNothing) {
    FrameDiff diff;
    Rects out{{1, 2, 3, 4}};
    diff.diff({nullptr, 0}, {nullptr, 0}, 0, 1080, out);
    EXPECT_TRUE(out.empty());
    out.push_back({1, 2, 3, 4});
    diff.diff({nullptr, 0}, {nullptr, 0}, 1920, 0, out);
    EXPECT_TRUE(out.empty());
}

TEST(FrameDiff, AskingForAvx2WithoutItGivesSse2) {
    EXPECT_EQ(FrameDiff(FrameDiff::Simd::Sse2).simd(), FrameDiff::Simd::Sse2);
    EXPECT_EQ(FrameDiff(FrameDiff::Simd::Avx2).simd(), FrameDiff::bestSimd());
}

// One object over frames of changing sizes and contents, with the previous call's rectangles still in the
// output vector: each call gives exactly what the reference gives.
TEST(FrameDiff, ReusedObjectAndOutputGiveFreshResults) {
    for (FrameDiff::Simd simd : simdLevels()) {
        FrameDiff diff(simd);
        Rects out;
        const uint32_t sizes[][2] = {{300, 200}, {40, 40}, {300, 200}, {33, 250}, {257, 3}};
        uint32_t seed = 1;
        for (const auto& size : sizes) {
            const Frame previous = makeFrame(size[0], size[1], 0, seed, 0);
            Frame current = makeFrame(size[0], size[1], 0, seed, 0);
            current.pixel(size[0] - 1, size[1] / 2)[0] ^= 0x80;
            current.pixel(0, size[1] - 1)[2] ^= 0x80;
            diff.diff(previous.view(), current.view(), size[0], size[1], out);
            EXPECT_EQ(out, referenceOf(previous, current)) << size[0] << "x" << size[1] << ", " << simdName(simd);
            ++seed;
        }
    }
}

// Random sizes from 1x1 to a few hundred pixels a side, random strides with garbage padding, and sparse
// random changes: single pixels (alpha among the bytes hit), and now and then a block or a whole row.
TEST(FrameDiff, MatchesTheReferenceOnRandomFrames) {
    std::mt19937 rng(20240611);
    for (FrameDiff::Simd simd : simdLevels()) {
        FrameDiff diff(simd);
        for (int round = 0; round < 600; ++round) {
            const uint32_t width = 1 + rng() % (rng() % 4 == 0 ? 8 : 320);
            const uint32_t height = 1 + rng() % (rng() % 4 == 0 ? 8 : 240);
            const auto seed = static_cast<uint32_t>(rng());
            const Frame previous = makeFrame(width, height, 4 * (rng() % 5), seed, static_cast<uint32_t>(rng()));
            Frame current = makeFrame(width, height, 4 * (rng() % 5), seed, static_cast<uint32_t>(rng()));
            const uint32_t pixels = rng() % 12;
            for (uint32_t k = 0; k < pixels; ++k)
                current.pixel(rng() % width, rng() % height)[rng() % 4] ^= static_cast<uint8_t>(1 + rng() % 255);
            if (rng() % 5 == 0) {
                const uint32_t x0 = rng() % width;
                const uint32_t y0 = rng() % height;
                const uint32_t x1 = x0 + 1 + rng() % (width - x0);
                const uint32_t y1 = y0 + 1 + rng() % (height - y0);
                for (uint32_t y = y0; y < y1; ++y) {
                    for (uint32_t x = x0; x < x1; ++x)
                        current.pixel(x, y)[1] ^= 0x10;
                }
            }
            if (rng() % 8 == 0) {
                const uint32_t y = rng() % height;
                for (uint32_t x = 0; x < width; ++x)
                    current.pixel(x, y)[0] ^= 0x01;
            }
            Rects out;
            diff.diff(previous.view(), current.view(), width, height, out);
            ASSERT_EQ(out, referenceOf(previous, current))
                << "round " << round << ", " << width << "x" << height << ", strides " << previous.stride << " and "
                << current.stride << ", " << simdName(simd);
        }
    }
}

}  // namespace
