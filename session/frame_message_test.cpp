#include "session/frame_message.h"

#include <gtest/gtest.h>

#include "testing/fake_transport.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> headerOf(const FakeTransport& transport, size_t at = 0) {
    const std::vector<uint8_t> message = bytesOf(transport.sent().at(at).payload);
    return std::vector<uint8_t>(message.begin(), message.begin() + kFrameHeaderSize);
}

TEST(FrameMessage, HeaderExampleByteForByte) {
    FakeTransport transport;
    EncodedTile tile{Rect{64, 32, 192, 96}, std::vector<uint8_t>(4000, 0xAB)};
    std::string error;
    ASSERT_TRUE(sendJpegTile(transport, tile, 1920, 1080, false, 7, 5000, error));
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

// What each kind of Frame message puts in the codec, flag and rectangle fields, the frame's size cut to its
// low 16 bits as the header carries it.
TEST(FrameMessage, EachSenderWritesItsOwnCodecFlagAndRectangle) {
    FakeTransport transport;
    std::string error;
    const EncodedTile tile{Rect{16, 8, 48, 40}, {9, 8, 7}};
    ASSERT_TRUE(sendJpegTile(transport, tile, 70000, 600, true, 3, 0x0102, error));
    ASSERT_TRUE(sendPrimer(transport, {5, 6}, 800, 65537, 4, 0x0304, error));
    ASSERT_TRUE(sendVideoSample(transport, EncodedSample{{1, 2, 3, 4}, true, 0}, 1280, 720, 5, 0x0506, error));
    ASSERT_TRUE(sendVideoSample(transport, EncodedSample{{1}, false, 0}, 1280, 720, 5, 0x0507, error));
    ASSERT_EQ(transport.sent().size(), 4u);

    EXPECT_EQ(headerOf(transport, 0), (std::vector<uint8_t>{0x00, 0x02, 0x01, 0x01, 0x11, 0x70, 0x02, 0x58, 0x00, 0x00,
                                                            0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,
                                                            0x00, 0x10, 0x00, 0x08, 0x00, 0x20, 0x00, 0x20}));
    // A primer: JPEG, always full, the whole output as its rectangle.
    EXPECT_EQ(headerOf(transport, 1), (std::vector<uint8_t>{0x00, 0x02, 0x01, 0x01, 0x03, 0x20, 0x00, 0x01, 0x00, 0x00,
                                                            0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04,
                                                            0x00, 0x00, 0x00, 0x00, 0x03, 0x20, 0x00, 0x01}));
    // H.264: the key-frame flag, the whole frame as its rectangle.
    EXPECT_EQ(headerOf(transport, 2), (std::vector<uint8_t>{0x00, 0x03, 0x01, 0x01, 0x05, 0x00, 0x02, 0xD0, 0x00, 0x00,
                                                            0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06,
                                                            0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0xD0}));
    EXPECT_EQ(headerOf(transport, 3)[2], 0x00) << "a sample that is not a key frame";
    EXPECT_EQ(bytesOf(transport.sent()[1].payload).size(), kFrameHeaderSize + 2);
    EXPECT_EQ(bytesOf(transport.sent()[2].payload).back(), 4);
}

TEST(FrameMessage, FieldEdges) {
    uint8_t h[28];
    // Zero and inverted extents clamp to 0; coordinates keep their low 16 bits; the fixed bytes are 0 and 1.
    writeFrameHeader(h, FrameHeader{.codec = FrameCodec::H264,
                                    .flag = true,
                                    .frameWidth = static_cast<uint16_t>(70000),
                                    .frameHeight = 2,
                                    .frameNumber = 0xA1B2C3D4,
                                    .timeMs = 0x0102030405060708ull,
                                    .rect = Rect{70000, -1, 70000, -5}});
    EXPECT_EQ(
        std::vector<uint8_t>(h, h + 28),
        (std::vector<uint8_t>{0x00, 0x03, 0x01, 0x01, 0x11, 0x70, 0x00, 0x02, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02,
                              0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x11, 0x70, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
    // A difference that overflows 32 bits still clamps correctly.
    writeFrameHeader(h, FrameHeader{.rect = Rect{INT32_MIN, 0, INT32_MAX, 0}});
    EXPECT_EQ(h[24], 0xFF);
    EXPECT_EQ(h[25], 0xFF);
}

TEST(FrameMessage, ZeroWidthTileKeepsItsData) {
    FakeTransport transport;
    EncodedTile tile{Rect{10, 10, 10, 20}, {1, 2, 3}};
    std::string error;
    ASSERT_TRUE(sendJpegTile(transport, tile, 100, 100, false, 1, 1, error));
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
    ASSERT_TRUE(sendJpegTile(transport, EncodedTile{}, 1, 1, false, 1, 1, error));
    ASSERT_EQ(transport.sent().size(), 1u);
    EXPECT_EQ(transport.sent()[0].payload.size(), kFrameHeaderSize);

    EncodedTile largest{Rect{0, 0, 1, 1}, std::vector<uint8_t>(tova::kMaxSendPayload - kFrameHeaderSize, 1)};
    EXPECT_TRUE(sendJpegTile(transport, largest, 1, 1, false, 2, 1, error)) << error;
    largest.bytes.push_back(1);
    error = "untouched";
    EXPECT_FALSE(sendJpegTile(transport, largest, 1, 1, false, 3, 1, error));
    EXPECT_EQ(error, "message too large");
    EXPECT_EQ(transport.sent().size(), 2u);
}

TEST(FrameMessage, SendFailureCarriesTheTransportsText) {
    FakeTransport transport;
    transport.failSends("send failed (0x00002efe)");
    std::string error;
    EXPECT_FALSE(sendJpegTile(transport, EncodedTile{}, 1, 1, false, 1, 1, error));
    EXPECT_EQ(error, "send failed (0x00002efe)");
    error.clear();
    EXPECT_FALSE(sendPrimer(transport, {1}, 1, 1, 1, 1, error));
    EXPECT_EQ(error, "send failed (0x00002efe)");
    error.clear();
    EXPECT_FALSE(sendVideoSample(transport, EncodedSample{{1}, true, 0}, 1, 1, 1, 1, error));
    EXPECT_EQ(error, "send failed (0x00002efe)");
}

}  // namespace
