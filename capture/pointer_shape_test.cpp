// Pointer bitmaps of the three system formats turned into the straight-alpha BGRA shapes the viewer draws:
// the monochrome truth table, masked colour, inversions drawn black with a white edge, rows and pitches, the
// cut to 128 pixels around the hotspot, and the bitmaps that are refused.

#include "capture/pointer_shape.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

using Pixel = std::array<uint8_t, 4>;  // blue, green, red, alpha

constexpr Pixel kBlack{0, 0, 0, 0xFF};
constexpr Pixel kWhite{0xFF, 0xFF, 0xFF, 0xFF};
constexpr Pixel kClear{0, 0, 0, 0};

// {1, 2, 3, 4} for a pixel the shape does not have (a failing test must not read past it).
Pixel at(const PointerShape& shape, uint32_t x, uint32_t y) {
    const size_t offset = (static_cast<size_t>(y) * shape.width + x) * 4;
    Pixel p{1, 2, 3, 4};
    if (x < shape.width && y < shape.height && offset + 4 <= shape.pixels.size())
        std::memcpy(p.data(), shape.pixels.data() + offset, 4);
    return p;
}

// A monochrome bitmap of `width` x `height` from rows of '0' and '1' (AND rows, then XOR rows), each row padded
// to `pitch` bytes with 0xAA (which must not matter).
std::vector<uint8_t> monochrome(const std::vector<const char*>& andRows,
                                const std::vector<const char*>& xorRows,
                                uint32_t pitch) {
    std::vector<uint8_t> bits;
    for (const auto* rows : {&andRows, &xorRows}) {
        for (const char* row : *rows) {
            std::vector<uint8_t> bytes(pitch, 0xAA);
            const size_t n = std::strlen(row);
            for (size_t b = 0; b < (n + 7) / 8; ++b)
                bytes[b] = 0;
            for (size_t x = 0; x < n; ++x)
                if (row[x] == '1')
                    bytes[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            bits.insert(bits.end(), bytes.begin(), bytes.end());
        }
    }
    return bits;
}

PointerBitmap bitmapOf(PointerBitmapFormat format,
                       uint32_t width,
                       uint32_t height,
                       uint32_t pitch,
                       const std::vector<uint8_t>& bits,
                       int32_t hotX = 0,
                       int32_t hotY = 0) {
    return PointerBitmap{format, width, height, pitch, hotX, hotY, bits.data(), bits.size()};
}

// 32-bit rows from pixels, each row padded to `pitch` bytes with 0x55.
std::vector<uint8_t> colourRows(const std::vector<std::vector<Pixel>>& rows, uint32_t pitch) {
    std::vector<uint8_t> bits;
    for (const auto& row : rows) {
        std::vector<uint8_t> bytes(pitch, 0x55);
        for (size_t x = 0; x < row.size(); ++x)
            std::memcpy(bytes.data() + x * 4, row[x].data(), 4);
        bits.insert(bits.end(), bytes.begin(), bytes.end());
    }
    return bits;
}

TEST(PointerShape, MonochromeTruthTable) {
    struct Case {
        const char* andBit;
        const char* xorBit;
        Pixel expected;
    } cases[] = {
        {"0", "0", kBlack},
        {"0", "1", kWhite},
        {"1", "0", kClear},
        {"1", "1", kBlack},  // an inversion: black (alone, it has no transparent neighbour to edge)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("AND ") + c.andBit + " XOR " + c.xorBit);
        const std::vector<uint8_t> bits = monochrome({c.andBit}, {c.xorBit}, 4);
        PointerShape shape;
        ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::Monochrome, 1, 1, 4, bits), shape));
        EXPECT_EQ(shape.width, 1u);
        EXPECT_EQ(shape.height, 1u);
        EXPECT_EQ(at(shape, 0, 0), c.expected);
    }
}

TEST(PointerShape, MonochromeXorRowsFollowAllAndRows) {
    // Two rows: the XOR mask starts after both AND rows, not after the first.
    const std::vector<uint8_t> bits = monochrome({"000", "000"}, {"100", "010"}, 4);
    PointerShape shape;
    ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::Monochrome, 3, 2, 4, bits), shape));
    EXPECT_EQ(at(shape, 0, 0), kWhite);
    EXPECT_EQ(at(shape, 1, 0), kBlack);
    EXPECT_EQ(at(shape, 0, 1), kBlack);
    EXPECT_EQ(at(shape, 1, 1), kWhite);
    EXPECT_EQ(shape.pixels.size(), 3u * 2 * 4);
}

TEST(PointerShape, InversionsAreBlackWithAWhiteEdgeInTheTransparentPixelsAround) {
    // A one-pixel I-beam stem (column 2) in a 5 x 5 transparent square; pixel (4, 0) paints white itself.
    const std::vector<uint8_t> bits =
        monochrome({"11110", "11111", "11111", "11111", "11111"}, {"00101", "00100", "00100", "00000", "00000"}, 4);
    PointerShape shape;
    ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::Monochrome, 5, 5, 4, bits), shape));
    const char* expected[] = {
        ".WBWw",  // B: inverted -> black; W: edge; w: painted white; .: transparent
        ".WBW.", ".WBW.", ".WWW.", ".....",
    };
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            const char c = expected[y][x];
            const Pixel want = c == 'B' ? kBlack : c == '.' ? kClear : kWhite;
            EXPECT_EQ(at(shape, x, y), want) << x << "," << y;
        }
}

TEST(PointerShape, MaskedColourReplacesXorsOrLeavesTheScreen) {
    struct Case {
        Pixel in;
        Pixel expected;
    } cases[] = {
        {{0x10, 0x20, 0x30, 0x00}, {0x10, 0x20, 0x30, 0xFF}},  // mask 0: the colour replaces the screen
        {{0x00, 0x00, 0x00, 0xFF}, kClear},                    // XOR with black changes nothing
        {{0xFF, 0xFF, 0xFF, 0xFF}, kBlack},                    // XOR with white inverts
        {{0x00, 0x40, 0x00, 0xFF}, kBlack},                    // XOR with a colour: drawn as an inversion
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const std::vector<uint8_t> bits = colourRows({{c.in}}, 4);
        PointerShape shape;
        ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::MaskedColor, 1, 1, 4, bits), shape));
        EXPECT_EQ(at(shape, 0, 0), c.expected);
    }
}

TEST(PointerShape, TheEdgeNeverPaintsOverAColour) {
    // Masked colour: red opaque, an inversion, then XOR with black (transparent) beside it.
    const Pixel red{0, 0, 0xFF, 0x00};
    const std::vector<uint8_t> bits = colourRows({{red, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0xFF}}}, 12);
    PointerShape shape;
    ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::MaskedColor, 3, 1, 12, bits), shape));
    EXPECT_EQ(at(shape, 0, 0), (Pixel{0, 0, 0xFF, 0xFF}));
    EXPECT_EQ(at(shape, 1, 0), kBlack);
    EXPECT_EQ(at(shape, 2, 0), kWhite);
}

TEST(PointerShape, ColourKeepsStraightAlphaAndSkipsRowPadding) {
    const std::vector<std::vector<Pixel>> rows{{{1, 2, 3, 0x80}, {4, 5, 6, 0x00}}, {{7, 8, 9, 0xFF}, {0, 0, 0, 0x01}}};
    const std::vector<uint8_t> bits = colourRows(rows, 12);  // 4 bytes of padding a row
    PointerShape shape;
    ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::Color, 2, 2, 12, bits, 1, 1), shape));
    EXPECT_EQ(shape.pixels.size(), 16u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(at(shape, x, y), rows[y][x]) << x << "," << y;
    EXPECT_EQ(shape.hotspotX, 1u);
    EXPECT_EQ(shape.hotspotY, 1u);
}

TEST(PointerShape, LargeShapesAreCutAroundTheHotspot) {
    // Each pixel says where it came from: blue = x, green = y (both below 256).
    constexpr uint32_t kW = 200;
    constexpr uint32_t kH = 150;
    std::vector<std::vector<Pixel>> rows(kH, std::vector<Pixel>(kW));
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            rows[y][x] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0, 0xFF};
    const std::vector<uint8_t> bits = colourRows(rows, kW * 4);
    struct Case {
        int32_t hotX, hotY;
        uint32_t left, top;  // of the cut
    } cases[] = {
        {10, 10, 0, 0},      // a hotspot near the top left keeps the shape's own corner
        {127, 127, 0, 0},    // the last hotspot that the first 128 pixels hold
        {128, 128, 64, 22},  // beyond them: centred, kept inside the bitmap
        {199, 149, 72, 22},  // at the far corner: the cut ends at the bitmap's edge
        {300, -4, 72, 0},    // outside the bitmap: moved to its edge first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "hotspot " << c.hotX << "," << c.hotY);
        PointerShape shape;
        ASSERT_TRUE(
            convertPointerShape(bitmapOf(PointerBitmapFormat::Color, kW, kH, kW * 4, bits, c.hotX, c.hotY), shape));
        EXPECT_EQ(shape.width, kMaxPointerSide);
        EXPECT_EQ(shape.height, kMaxPointerSide);
        EXPECT_EQ(at(shape, 0, 0), (Pixel{static_cast<uint8_t>(c.left), static_cast<uint8_t>(c.top), 0, 0xFF}));
        // The hotspot still points at the same pixel of the picture.
        const uint32_t hotX = std::min<uint32_t>(std::max(c.hotX, 0), kW - 1);
        const uint32_t hotY = std::min<uint32_t>(std::max(c.hotY, 0), kH - 1);
        EXPECT_EQ(shape.hotspotX, hotX - c.left);
        EXPECT_EQ(shape.hotspotY, hotY - c.top);
        EXPECT_EQ(at(shape, shape.hotspotX, shape.hotspotY),
                  (Pixel{static_cast<uint8_t>(hotX), static_cast<uint8_t>(hotY), 0, 0xFF}));
    }
}

TEST(PointerShape, SmallSidesAreKeptAndHotspotsMovedInside) {
    const std::vector<uint8_t> bits(32 * 4 * 32, 0);
    PointerShape shape;
    ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::Color, 32, 32, 128, bits, -5, 40), shape));
    EXPECT_EQ(shape.width, 32u);
    EXPECT_EQ(shape.height, 32u);
    EXPECT_EQ(shape.hotspotX, 0u);
    EXPECT_EQ(shape.hotspotY, 31u);
}

TEST(PointerShape, BitmapsThatDoNotFitTheirBytesAreRefused) {
    // 4 x 3; monochrome rows of 1 byte (pitch 4) for both masks, colour rows of 16 bytes.
    const std::vector<uint8_t> mono(4 * 5 + 1, 0);  // exactly (6 - 1) * 4 + 1 bytes: the last row's one byte
    const std::vector<uint8_t> colour(16 * 3, 0);
    struct Case {
        const char* what;
        PointerBitmap bitmap;
        bool accepted;
    } cases[] = {
        {"monochrome that fits exactly",
         {PointerBitmapFormat::Monochrome, 4, 3, 4, 0, 0, mono.data(), mono.size()},
         true},
        {"monochrome one byte short",
         {PointerBitmapFormat::Monochrome, 4, 3, 4, 0, 0, mono.data(), mono.size() - 1},
         false},
        {"colour that fits", {PointerBitmapFormat::Color, 4, 3, 16, 0, 0, colour.data(), colour.size()}, true},
        {"colour one byte short",
         {PointerBitmapFormat::Color, 4, 3, 16, 0, 0, colour.data(), colour.size() - 1},
         false},
        {"masked colour one byte short",
         {PointerBitmapFormat::MaskedColor, 4, 3, 16, 0, 0, colour.data(), colour.size() - 1},
         false},
        {"a pitch shorter than a row",
         {PointerBitmapFormat::Color, 4, 3, 15, 0, 0, colour.data(), colour.size()},
         false},
        {"zero width", {PointerBitmapFormat::Color, 0, 3, 16, 0, 0, colour.data(), colour.size()}, false},
        {"zero height", {PointerBitmapFormat::Monochrome, 4, 0, 4, 0, 0, mono.data(), mono.size()}, false},
        {"no bits", {PointerBitmapFormat::Color, 4, 3, 16, 0, 0, nullptr, colour.size()}, false},
        {"a height whose rows overflow 32 bits",
         {PointerBitmapFormat::Color, 1, 0x40000001u, 4, 0, 0, colour.data(), colour.size()},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointerShape shape;
        shape.width = 7;  // untouched on refusal
        EXPECT_EQ(convertPointerShape(c.bitmap, shape), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(shape.width, 7u);
        }
    }
}

TEST(PointerShape, AndMaskFillsTheAlphaOfAColourCursorWithoutAlpha) {
    std::vector<uint8_t> bgra = colourRows({{{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}}}, 16);
    EXPECT_TRUE(alphaAllZero(bgra.data(), 3, 1, 16));  // the padding's 0x55 is not looked at
    const std::vector<uint8_t> mask = monochrome({"010"}, {}, 4);
    applyAndMask(bgra.data(), 3, 1, 16, mask.data(), 4);
    EXPECT_EQ(bgra[3], 0x00);
    EXPECT_EQ(bgra[7], 0xFF);
    EXPECT_EQ(bgra[11], 0x00);
    EXPECT_EQ(bgra[15], 0x55);  // padding untouched
    EXPECT_FALSE(alphaAllZero(bgra.data(), 3, 1, 16));
    PointerShape shape;
    ASSERT_TRUE(convertPointerShape(bitmapOf(PointerBitmapFormat::MaskedColor, 3, 1, 16, bgra), shape));
    EXPECT_EQ(at(shape, 0, 0), (Pixel{1, 1, 1, 0xFF}));
    EXPECT_EQ(at(shape, 1, 0), kBlack);  // XOR with a colour
}

}  // namespace
