#include "encode/nv12_conversion.h"

#include <gtest/gtest.h>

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

// Padding bytes past each row's pixels are random too: they must not reach the output.
Image makeImage(uint32_t width, uint32_t height, size_t padding, Content content, std::mt19937& rng) {
    Image im{width, height, size_t{width} * 4 + padding, {}};
    im.pixels.resize(im.pitch * height);
    for (uint8_t& byte : im.pixels)
        byte = static_cast<uint8_t>(rng());
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = im.pixel(0, y);
        for (size_t i = 0; i < size_t{width} * 4; ++i) {
            switch (content) {
                case Content::Random:
                    break;
                case Content::AllZero:
                    row[i] = 0;
                    break;
                case Content::AllOnes:
                    row[i] = 255;
                    break;
                case Content::Saturated:
                    row[i] = (rng() & 1) ? 255 : 0;
                    break;
            }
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
        // The chroma sums of white are -255 and 0 before the shift.
        {"white", 255, 255, 255, 255, 235, 127, 128},
        {"black", 0, 0, 0, 255, 16, 128, 128},
        {"red", 0, 0, 255, 255, 62, 102, 239},
        {"blue", 255, 0, 0, 255, 31, 239, 118},
        {"green", 0, 255, 0, 255, 172, 41, 26},
        // U = (-113 * 255 >> 8) + 128 = 15: the lower clamp.
        {"yellow", 0, 255, 255, 255, 219, 16, 137},
        // Byte 3 plays no part.
        {"white, alpha 0", 255, 255, 255, 0, 235, 127, 128},
        {"grey, alpha 77", 128, 128, 128, 77, 126, 127, 128},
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

// One block, four different pixels: one U and one V byte from the floored channel averages
// (B 283 / 4, G 321 / 4, R 361 / 4 -> 70, 80, 90); U's sum is -1460, which floors to -6, not -5.
TEST_P(Nv12KernelTest, TwoByTwoAverage) {
    Image im = uniformImage(2, 2, 0, 0, 0, 0);
    const uint8_t bgr[4][3] = {{10, 20, 30}, {50, 60, 70}, {90, 100, 110}, {133, 141, 151}};
    for (int i = 0; i < 4; ++i)
        std::memcpy(im.pixel(i % 2, i / 2), bgr[i], 3);
    const std::vector<uint8_t> out = convertWith(GetParam(), im);
    const std::vector<uint8_t> want = {34, 68, 103, 138, 122, 132};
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
