#include "capture/rotation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

static void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

const Rotation kRotations[] = {Rotation::Identity, Rotation::Rotate90, Rotation::Rotate180, Rotation::Rotate270};

const char* name(Rotation rotation) {
    switch (rotation) {
        case Rotation::Identity:
            return "identity";
        case Rotation::Rotate90:
            return "90";
        case Rotation::Rotate180:
            return "180";
        case Rotation::Rotate270:
            return "270";
    }
    return "?";
}

// A native image of 32-bit pixels, each pixel its own index + 1, rows `stride` bytes apart.
std::vector<uint8_t> numberedImage(uint32_t width, uint32_t height, uint32_t stride) {
    std::vector<uint8_t> image(static_cast<size_t>(stride) * height, 0xEE);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t value = y * width + x + 1;
            std::memcpy(image.data() + static_cast<size_t>(y) * stride + x * 4, &value, 4);
        }
    return image;
}

uint32_t pixelAt(const std::vector<uint8_t>& image, uint32_t stride, uint32_t x, uint32_t y) {
    uint32_t value;
    std::memcpy(&value, image.data() + static_cast<size_t>(y) * stride + x * 4, 4);
    return value;
}

TEST(Rotation, DesktopSizeSwapsTheAxesForQuarterTurns) {
    struct Case {
        Rotation rotation;
        uint32_t width, height;
    };
    const Case cases[] = {
        {Rotation::Identity, 1920, 1080},
        {Rotation::Rotate90, 1080, 1920},
        {Rotation::Rotate180, 1920, 1080},
        {Rotation::Rotate270, 1080, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.rotation));
        uint32_t width = 0;
        uint32_t height = 0;
        desktopSize(c.rotation, 1920, 1080, width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(swapsAxes(c.rotation), c.width != 1920);
    }
}

TEST(Rotation, RectanglesMapToTheDesktopOrientation) {
    // Native image 10 x 4; the rectangle {1, 0, 4, 2} touches the native top edge.
    struct Case {
        Rotation rotation;
        Rect part;
        Rect whole;
    };
    const Case cases[] = {
        {Rotation::Identity, {1, 0, 4, 2}, {0, 0, 10, 4}},
        {Rotation::Rotate90, {2, 1, 4, 4}, {0, 0, 4, 10}},   // the native top edge becomes the right edge
        {Rotation::Rotate180, {6, 2, 9, 4}, {0, 0, 10, 4}},  // ... the bottom edge
        {Rotation::Rotate270, {0, 6, 2, 9}, {0, 0, 4, 10}},  // ... the left edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.rotation));
        EXPECT_EQ(toDesktop(c.rotation, Rect{1, 0, 4, 2}, 10, 4), c.part);
        EXPECT_EQ(toDesktop(c.rotation, Rect{0, 0, 10, 4}, 10, 4), c.whole);
    }
}

TEST(Rotation, PixelsOfASmallImageTurnClockwise) {
    // Native 3 x 2:  1 2 3
    //                4 5 6
    struct Case {
        Rotation rotation;
        uint32_t width, height;
        std::vector<uint32_t> desktop;  // row by row
    };
    const Case cases[] = {
        {Rotation::Identity, 3, 2, {1, 2, 3, 4, 5, 6}},
        {Rotation::Rotate90, 2, 3, {4, 1, 5, 2, 6, 3}},
        {Rotation::Rotate180, 3, 2, {6, 5, 4, 3, 2, 1}},
        {Rotation::Rotate270, 2, 3, {3, 6, 2, 5, 1, 4}},
    };
    const uint32_t sourceStride = 3 * 4 + 8;  // padded rows: the padding is not image
    const std::vector<uint8_t> source = numberedImage(3, 2, sourceStride);
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.rotation));
        const uint32_t stride = c.width * 4 + 4;
        std::vector<uint8_t> out(static_cast<size_t>(stride) * c.height, 0xAB);
        rotatePixels(c.rotation, source.data(), sourceStride, 3, 2, out.data(), stride);
        std::vector<uint32_t> got;
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x)
                got.push_back(pixelAt(out, stride, x, y));
            EXPECT_EQ(pixelAt(out, stride, c.width, y), 0xABABABABu) << "row padding written, row " << y;
        }
        EXPECT_EQ(got, c.desktop);
    }
}

TEST(Rotation, EveryPixelLandsWhereItsRectangleMaps) {
    // Odd sizes across the copy's block edges, and single rows and columns.
    struct Size {
        uint32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {37, 70}, {70, 37}, {65, 1}, {1, 33}, {33, 33}};
    for (const Size& size : sizes) {
        const std::vector<uint8_t> source = numberedImage(size.width, size.height, size.width * 4);
        for (Rotation rotation : kRotations) {
            SCOPED_TRACE(testing::Message() << name(rotation) << " " << size.width << "x" << size.height);
            uint32_t width = 0;
            uint32_t height = 0;
            desktopSize(rotation, size.width, size.height, width, height);
            std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 0);
            rotatePixels(rotation, source.data(), size.width * 4, size.width, size.height, out.data(), width * 4);
            int misplaced = 0;
            for (uint32_t y = 0; y < size.height; ++y)
                for (uint32_t x = 0; x < size.width; ++x) {
                    const Rect at = toDesktop(rotation, Rect{int32_t(x), int32_t(y), int32_t(x + 1), int32_t(y + 1)},
                                              size.width, size.height);
                    ASSERT_EQ(at.right - at.left, 1);
                    ASSERT_EQ(at.bottom - at.top, 1);
                    ASSERT_GE(at.left, 0);
                    ASSERT_GE(at.top, 0);
                    ASSERT_LT(uint32_t(at.left), width);
                    ASSERT_LT(uint32_t(at.top), height);
                    if (pixelAt(out, width * 4, at.left, at.top) != y * size.width + x + 1)
                        ++misplaced;
                }
            EXPECT_EQ(misplaced, 0);
        }
    }
}

}  // namespace
