#include "encode/nv12_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/reference_nv12.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;
// Bytes past the end of the staging frame that no conversion may write.
constexpr size_t kGuard = 64;

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t pitch = 0;
    std::vector<uint8_t> pixels;

    uint8_t* pixel(uint32_t x, uint32_t y) { return pixels.data() + y * pitch + size_t{x} * 4; }
};

// The encoder's staging frame is width * height * 3 / 2 bytes; the chroma plane uses
// width * (height / 2) of the half, and with an odd height the rest stays as it was.
size_t stagingSize(uint32_t width, uint32_t height) {
    return size_t{width} * height * 3 / 2;
}

Image uniformImage(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    Image im{width, height, size_t{width} * 4, {}};
    im.pixels.resize(im.pitch * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = im.pixel(x, y);
            p[0] = b, p[1] = g, p[2] = r, p[3] = a;
        }
    return im;
}

enum class Content { Random, AllZero, AllOnes, Saturated };

// Random bytes, eight from each step of a splitmix64 generator seeded from `rng`: the 4K frames below hold
// 33 MB each, and a call of the engine per byte took most of the test's time.
void fillRandom(uint8_t* bytes, size_t size, std::mt19937& rng) {
    uint64_t state = (uint64_t{rng()} << 32) | rng();
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        state += 0x9E3779B97F4A7C15u;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        std::memcpy(bytes + i, &z, 8);
    }
    for (; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(rng());
}

// Padding bytes past each row's pixels are random too: they must not reach the output.
Image makeImage(uint32_t width, uint32_t height, size_t padding, Content content, std::mt19937& rng) {
    Image im{width, height, size_t{width} * 4 + padding, {}};
    im.pixels.resize(im.pitch * height);
    fillRandom(im.pixels.data(), im.pixels.size(), rng);
    const size_t rowBytes = size_t{width} * 4;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = im.pixel(0, y);
        switch (content) {
            case Content::Random:
                break;
            case Content::AllZero:
                std::memset(row, 0, rowBytes);
                break;
            case Content::AllOnes:
                std::memset(row, 255, rowBytes);
                break;
            case Content::Saturated:
                // Each byte 0 or 255 by one random bit: the random bytes already there give the bits.
                for (size_t i = 0; i < rowBytes; ++i)
                    row[i] = (row[i] & 1) ? 255 : 0;
                break;
        }
    }
    return im;
}

std::vector<uint8_t> convertWith(Nv12Kernel kernel, const Image& im) {
    std::vector<uint8_t> out(stagingSize(im.width, im.height) + kGuard, kUntouched);
    convertBgraToNv12With(kernel, im.pixels.data(), im.pitch, im.width, im.height, out.data());
    return out;
}

std::vector<uint8_t> convertReference(const Image& im) {
    std::vector<uint8_t> out(stagingSize(im.width, im.height) + kGuard, kUntouched);
    reference::convertBgraToNv12(im.pixels.data(), im.pitch, im.width, im.height, out.data());
    return out;
}

std::string kernelName(Nv12Kernel kernel) {
    switch (kernel) {
        case Nv12Kernel::Scalar:
            return "Scalar";
        case Nv12Kernel::Sse2:
            return "Sse2";
        case Nv12Kernel::Avx2:
            return "Avx2";
    }
    return "?";
}

// The first differing byte, named by plane, row and column, or "" when equal.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, const Image& im) {
    if (got.size() != want.size())
        return "sizes differ";
    if (std::memcmp(got.data(), want.data(), got.size()) == 0)
        return "";
    const size_t lumaSize = size_t{im.width} * im.height;
    const size_t chromaEnd = lumaSize + size_t{im.width} * (im.height / 2);
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == want[i])
            continue;
        std::string where;
        if (i < lumaSize)
            where = "Y row " + std::to_string(i / im.width) + " col " + std::to_string(i % im.width);
        else if (i < chromaEnd)
            where = "UV row " + std::to_string((i - lumaSize) / im.width) + " byte " +
                    std::to_string((i - lumaSize) % im.width);
        else
            where = "past the chroma plane, byte " + std::to_string(i - chromaEnd);
        return where + ": got " + std::to_string(got[i]) + ", want " + std::to_string(want[i]);
    }
    return "";
}

class Nv12KernelTest : public ::testing::TestWithParam<Nv12Kernel> {
  protected:
    void SetUp() override {
        if (!nv12KernelSupported(GetParam()))
            GTEST_SKIP() << kernelName(GetParam()) << " is not supported on this processor";
    }
};

INSTANTIATE_TEST_SUITE_P(Kernels,
                         Nv12KernelTest,
                         ::testing::Values(Nv12Kernel::Scalar, Nv12Kernel::Sse2, Nv12Kernel::Avx2),
                         [](const ::testing::TestParamInfo<Nv12Kernel>& info) { return kernelName(info.param); });

TEST_P(Nv12KernelTest, UniformColours) {
    const struct {
        const char* name;
        uint8_t b, g, r, a;
        uint8_t y, u, v;
    } cases[] = {
        // Neutral: the chroma weights of each row sum to zero.
        {"white", 255, 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 255, 16, 128, 128},
        // 47 * 255 + 128 = 12113 -> 47 (the floor of 11985 / 256 would give 46); -26 * 255 + 128 = -6502
        // floors to -26; 112 * 255 + 128 -> 112, the top of the chroma range.
        {"red", 0, 0, 255, 255, 63, 102, 240},
        {"blue", 255, 0, 0, 255, 32, 240, 118},
        {"green", 0, 255, 0, 255, 172, 42, 26},
        // U = ((-112 * 255 + 128) >> 8) + 128 = 16: the bottom of the range, reached without a clamp.
        {"yellow", 0, 255, 255, 255, 219, 16, 138},
        // Byte 3 plays no part.
        {"white, alpha 0", 255, 255, 255, 0, 235, 128, 128},
        // 220 * 128 + 128 = 28288 -> 110, Y 126; no tint.
        {"grey, alpha 77", 128, 128, 128, 77, 126, 128, 128},
    };
    // 2x2 through the scalar code alone; 66 wide through 32- and 16-pixel steps and a scalar rest.
    const uint32_t sizes[][2] = {{2, 2}, {66, 4}};
    for (const auto& c : cases) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            const Image im = uniformImage(size[0], size[1], c.b, c.g, c.r, c.a);
            const std::vector<uint8_t> out = convertWith(GetParam(), im);
            const size_t lumaSize = size_t{im.width} * im.height;
            for (size_t i = 0; i < lumaSize; ++i)
                ASSERT_EQ(out[i], c.y) << "Y byte " << i;
            for (size_t i = lumaSize; i < lumaSize + lumaSize / 2; i += 2) {
                ASSERT_EQ(out[i], c.u) << "U byte " << i - lumaSize;
                ASSERT_EQ(out[i + 1], c.v) << "V byte " << i + 1 - lumaSize;
            }
        }
    }
}

// Every grey, B = G = R from 0 to 255, is untinted: U = V = 128, through every step of every kernel (66 wide).
TEST_P(Nv12KernelTest, EveryGreyIsNeutral) {
    for (int level = 0; level < 256; ++level) {
        const auto v = static_cast<uint8_t>(level);
        const Image im = uniformImage(66, 2, v, v, v, 255);
        const std::vector<uint8_t> out = convertWith(GetParam(), im);
        for (size_t i = 132; i < 132 + 66; ++i)
            ASSERT_EQ(out[i], 128) << "grey " << level << ", chroma byte " << i - 132;
    }
}

// Against the exact BT.709 limited-range formula, which the GPU path computes and rounds: every result is
// within one level of the exact value rounded, and the errors average out (the floors of a truncating
// conversion make them about -0.4 for Y, -1.0 for U and -0.5 for V). Two samples: every colour of a grid in
// steps of 5 (0, 5, .., 255) as uniform 2x2 blocks, and 2x2 blocks of four random pixels, held against the
// exact value of their mean colour.
TEST_P(Nv12KernelTest, WithinOneLevelOfExactBt709AndUnbiased) {
    constexpr int kSteps = 52;  // 0..255 in steps of 5
    constexpr uint32_t kBlocksPerRow = kSteps * kSteps;
    Image grid = uniformImage(2 * kBlocksPerRow, 2 * kSteps, 0, 0, 0, 255);
    for (uint32_t row = 0; row < kSteps; ++row)
        for (uint32_t column = 0; column < kBlocksPerRow; ++column)
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    uint8_t* p = grid.pixel(2 * column + dx, 2 * row + dy);
                    p[0] = static_cast<uint8_t>(5 * (column % kSteps));
                    p[1] = static_cast<uint8_t>(5 * (column / kSteps));
                    p[2] = static_cast<uint8_t>(5 * row);
                }
    std::mt19937 rng(709);
    const Image random = makeImage(2 * kBlocksPerRow, 2 * kSteps, 0, Content::Random, rng);

    const Image* samples[] = {&grid, &random};
    for (const Image* im : samples) {
        SCOPED_TRACE(im == &grid ? "uniform blocks" : "random blocks");
        const std::vector<uint8_t> out = convertWith(GetParam(), *im);
        const uint8_t* chroma = out.data() + size_t{im->width} * im->height;
        double errorSum[3] = {0, 0, 0};
        size_t counts[3] = {0, 0, 0};
        size_t outliers = 0;
        std::string firstOutlier;
        auto check = [&](int plane, uint8_t got, double exact, uint32_t x, uint32_t y) {
            errorSum[plane] += got - exact;
            ++counts[plane];
            const int rounded = static_cast<int>(std::floor(exact + 0.5));
            if (std::abs(got - rounded) > 1 && outliers++ == 0)
                firstOutlier = std::string(1, "YUV"[plane]) + " at " + std::to_string(x) + "," + std::to_string(y) +
                               ": got " + std::to_string(got) + ", exact " + std::to_string(exact);
        };
        for (uint32_t y = 0; y < im->height; y += 2) {
            for (uint32_t x = 0; x < im->width; x += 2) {
                double mean[3] = {0, 0, 0};
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        const uint8_t* p = im->pixels.data() + (y + dy) * im->pitch + size_t{x + dx} * 4;
                        check(0, out[size_t{y + dy} * im->width + x + dx], reference::bt709Exact(p[0], p[1], p[2]).y,
                              x + dx, y + dy);
                        for (int c = 0; c < 3; ++c)
                            mean[c] += p[c] / 4.0;
                    }
                const reference::ExactYuv exact = reference::bt709Exact(mean[0], mean[1], mean[2]);
                check(1, chroma[size_t{y / 2} * im->width + x], exact.u, x, y);
                check(2, chroma[size_t{y / 2} * im->width + x + 1], exact.v, x, y);
            }
        }
        EXPECT_EQ(outliers, 0u) << "more than one level off, first " << firstOutlier;
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_LT(std::abs(errorSum[plane] / static_cast<double>(counts[plane])), 0.1)
                << "mean error of "
                << "YUV"[plane] << ": " << errorSum[plane] / static_cast<double>(counts[plane]);
    }
}

// One block, four different pixels: one U and one V byte from the floored channel averages
// (B 283 / 4, G 321 / 4, R 361 / 4 -> 70, 80, 90). Each result is rounded to nearest: luma 13510 / 256 =
// 52.8 gives 69 and 4710 / 256 = 18.4 gives 34; U's sum -1380 / 256 = -5.4 gives 123 and V's 1220 / 256 =
// 4.8 gives 133 (floors would give 68, 122 and 132).
TEST_P(Nv12KernelTest, TwoByTwoAverage) {
    Image im = uniformImage(2, 2, 0, 0, 0, 0);
    const uint8_t bgr[4][3] = {{10, 20, 30}, {50, 60, 70}, {90, 100, 110}, {133, 141, 151}};
    for (int i = 0; i < 4; ++i)
        std::memcpy(im.pixel(i % 2, i / 2), bgr[i], 3);
    const std::vector<uint8_t> out = convertWith(GetParam(), im);
    const std::vector<uint8_t> want = {34, 69, 103, 139, 123, 133};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 6), want);
    for (size_t i = 6; i < out.size(); ++i)
        ASSERT_EQ(out[i], kUntouched) << "byte " << i;
}

// With an odd width the last byte of every chroma row, and with an odd height everything past the
// chroma plane, keeps what the staging frame held; everything else is written as the reference writes it.
TEST_P(Nv12KernelTest, OddSizesKeepEarlierChroma) {
    const uint32_t sizes[][2] = {{1, 1}, {1, 2},  {2, 1},  {3, 2},  {2, 3}, {3, 3},
                                 {5, 4}, {17, 3}, {33, 5}, {49, 2}, {67, 7}};
    std::mt19937 rng(7);
    for (const auto& size : sizes) {
        const uint32_t w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const Image im = makeImage(w, h, 0, Content::Random, rng);
        const std::vector<uint8_t> out = convertWith(GetParam(), im);
        const size_t lumaSize = size_t{w} * h;
        if (w % 2 == 1) {
            for (uint32_t row = 0; row < h / 2; ++row)
                EXPECT_EQ(out[lumaSize + size_t{row} * w + w - 1], kUntouched) << "chroma row " << row;
        }
        for (size_t i = lumaSize + size_t{w} * (h / 2); i < out.size(); ++i)
            ASSERT_EQ(out[i], kUntouched) << "byte " << i - lumaSize << " of the chroma half";
        EXPECT_EQ(firstDifference(out, convertReference(im), im), "");
    }
}

// Bit-identical to the plain reference on random images: every width from 1 to 70 on 1 to 4 rows, then
// wider, odd and even, with row padding, then full frames up to 4K with odd sizes among them.
TEST_P(Nv12KernelTest, MatchesReference) {
    struct Shape {
        uint32_t width, height;
        size_t padding;
        Content content;
    };
    std::vector<Shape> shapes;
    std::mt19937 rng(2024);
    for (uint32_t w = 1; w <= 70; ++w)
        for (uint32_t h = 1; h <= 4; ++h)
            shapes.push_back({w, h, (w * h) % 3 == 0 ? 0u : size_t{rng() % 70}, Content::Random});
    const Content extremes[] = {Content::AllZero, Content::AllOnes, Content::Saturated, Content::Random};
    for (int i = 0; i < 40; ++i)
        shapes.push_back({static_cast<uint32_t>(1 + rng() % 800), static_cast<uint32_t>(1 + rng() % 9),
                          size_t{rng() % 130}, extremes[i % 4]});
    for (const Content c : extremes) {
        shapes.push_back({97, 33, 12, c});
        shapes.push_back({1366, 7, 8, c});
    }
    shapes.push_back({1920, 1080, 0, Content::Random});
    shapes.push_back({1279, 719, 4, Content::Saturated});
    shapes.push_back({3840, 2160, 256, Content::Random});
    shapes.push_back({3839, 2159, 3, Content::Random});

    for (const Shape& s : shapes) {
        const Image im = makeImage(s.width, s.height, s.padding, s.content, rng);
        const std::string difference = firstDifference(convertWith(GetParam(), im), convertReference(im), im);
        ASSERT_EQ(difference, "") << s.width << "x" << s.height << " pitch " << im.pitch << " content "
                                  << static_cast<int>(s.content);
    }
}

TEST(Nv12Conversion, UsesTheFastestSupportedKernel) {
    const Nv12Kernel fastest = nv12KernelSupported(Nv12Kernel::Avx2) ? Nv12Kernel::Avx2 : Nv12Kernel::Sse2;
    EXPECT_EQ(nv12FastestKernel(), fastest);

    std::mt19937 rng(5);
    const Image im = makeImage(131, 9, 20, Content::Random, rng);
    std::vector<uint8_t> out(stagingSize(im.width, im.height) + kGuard, kUntouched);
    convertBgraToNv12(im.pixels.data(), im.pitch, im.width, im.height, out.data());
    EXPECT_EQ(firstDifference(out, convertReference(im), im), "");
}

}  // namespace
