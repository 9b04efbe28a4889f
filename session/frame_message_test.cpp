#include "session/frame_message.h"

#include <gtest/gtest.h>

#include "testing/fake_transport.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(FrameMessage, HeaderExampleByteForByte) {
    FakeTransport transport;
    EncodedTile tile{Rect{64, 32, 192, 96}, std::vector<uint8_t>(4000, 0xAB)};
    std::string error;
    ASSERT_TRUE(sendFrame(transport, 0, 2, 0, 1920, 1080, 7, 5000, tile, error));
    const auto sent = transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(transport.wholeMessageSends(), 1) << "built with its type byte, not copied again behind one";
    EXPECT_EQ(sent[0].type, 4);
    const std::vector<uint8_t> message = bytesOf(sent[0].payload);
    ASSERT_EQ(message.size(), 28u + 4000u);
    const std::vector<uint8_t> header(message.begin(), message.begin() + 28);
    EXPECT_EQ(header, (std::vector<uint8_t>{0x00, 0x02, 0x00, 0x01, 0x07, 0x80, 0x04, 0x38, 0x00, 0x00,
                                            0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88,
                                            0x00, 0x40, 0x00, 0x20, 0x00, 0x80, 0x00, 0x40}));
    EXPECT_TRUE(std::equal(message.begin() + 28, message.end(), tile.bytes.begin()));
}

TEST(FrameMessage, FieldEdges) {
    uint8_t h[28];
    // Zero and inverted extents clamp to 0; coordinates and sizes keep their low 16 bits.
    writeFrameHeader(h, 0, 3, 1, static_cast<uint16_t>(70000), 2, 0xA1B2C3D4, 0x0102030405060708ull,
                     Rect{70000, -1, 70000, -5});
    EXPECT_EQ(
        std::vector<uint8_t>(h, h + 28),
        (std::vector<uint8_t>{0x00, 0x03, 0x01, 0x01, 0x11, 0x70, 0x00, 0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02,
                              0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x11, 0x70, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
    // A difference that overflows 32 bits still clamps correctly.
    writeFrameHeader(h, 0, 2, 0, 1, 1, 0, 0, Rect{INT32_MIN, 0, INT32_MAX, 0});
    EXPECT_EQ(h[24], 0xFF);
    EXPECT_EQ(h[25], 0xFF);
}

TEST(FrameMessage, ZeroWidthTileKeepsItsData) {
    FakeTransport transport;
    EncodedTile tile{Rect{10, 10, 10, 20}, {1, 2, 3}};
    std::string error;
    ASSERT_TRUE(sendFrame(transport, 0, 2, 0, 100, 100, 1, 1, tile, error));
    const auto message = bytesOf(transport.sent()[0].payload);
    EXPECT_EQ(message[24], 0);
    EXPECT_EQ(message[25], 0);
    EXPECT_EQ(message[27], 10);
    EXPECT_EQ(std::vector<uint8_t>(message.begin() + 28, message.end()), (std::vector<uint8_t>{1, 2, 3}));
}

// The header alone is a whole message too; the transport's size limit applies to header and data together.
TEST(FrameMessage, EmptyTileAndTheSizeLimit) {
    FakeTransport transport;
    std::string error;
    ASSERT_TRUE(sendFrame(transport, 0, 2, 0, 1, 1, 1, 1, EncodedTile{}, error));
    ASSERT_EQ(transport.sent().size(), 1u);
    EXPECT_EQ(transport.sent()[0].payload.size(), kFrameHeaderSize);

    EncodedTile largest{Rect{0, 0, 1, 1}, std::vector<uint8_t>(tova::kMaxSendPayload - kFrameHeaderSize, 1)};
    EXPECT_TRUE(sendFrame(transport, 0, 2, 0, 1, 1, 2, 1, largest, error)) << error;
    largest.bytes.push_back(1);
    error = "untouched";
    EXPECT_FALSE(sendFrame(transport, 0, 2, 0, 1, 1, 3, 1, largest, error));
    EXPECT_EQ(error, "message too large");
    EXPECT_EQ(transport.sent().size(), 2u);
}

TEST(FrameMessage, SendFailureCarriesTheTransportsText) {
    FakeTransport transport;
    transport.failSends("send failed (0x00002efe)");
    std::string error;
    EXPECT_FALSE(sendFrame(transport, 0, 2, 0, 1, 1, 1, 1, EncodedTile{}, error));
    EXPECT_EQ(error, "send failed (0x00002efe)");
}

}  // namespace
