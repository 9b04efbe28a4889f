#include "session/pointer_message.h"

#include <gtest/gtest.h>

#include "testing/fake_transport.h"

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The example the Python side checks too (tools/peer/peer_selftest.py): shown at 300, 65535 of a 1920 x 1080
// frame 7 at 5000 ms, wearing shape 3.
TEST(PointerMessage, PositionExampleByteForByte) {
    FakeTransport transport;
    std::string error;
    ASSERT_TRUE(sendPointerPosition(transport, {true, 1920, 1080, 7, 5000, 300, 65535, 3}, error));
    const auto sent = transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 8);
    EXPECT_EQ(transport.wholeMessageSends(), 1);
    EXPECT_EQ(bytesOf(sent[0].payload),
              (std::vector<uint8_t>{0x01, 0x00, 0x07, 0x80, 0x04, 0x38, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x13, 0x88, 0x01, 0x2C, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x03}));
}

TEST(PointerMessage, PositionFieldEdges) {
    uint8_t out[kPointerPositionSize];
    writePointerPosition(out, {false, 0xFFFF, 1, 0xA1B2C3D4, 0x0102030405060708ull, 0, 0x8001, 0xFFFFFFFF});
    EXPECT_EQ(std::vector<uint8_t>(out, out + kPointerPositionSize),
              (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02, 0x03,
                                    0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x80, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PointerMessage, ShapeHeaderThenThePixelsAsTheyAre) {
    PointerShape shape;
    shape.width = 2;
    shape.height = 3;
    shape.hotspotX = 1;
    shape.hotspotY = 2;
    for (int i = 0; i < 2 * 3 * 4; ++i)
        shape.pixels.push_back(static_cast<uint8_t>(i));
    FakeTransport transport;
    std::string error;
    ASSERT_TRUE(sendPointerShape(transport, 0x01020304, shape, error));
    const auto sent = transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 9);
    const std::vector<uint8_t> message = bytesOf(sent[0].payload);
    ASSERT_EQ(message.size(), kPointerShapeHeaderSize + shape.pixels.size());
    EXPECT_EQ(std::vector<uint8_t>(message.begin(), message.begin() + 12),
              (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x00, 0x02}));
    EXPECT_EQ(std::vector<uint8_t>(message.begin() + 12, message.end()), shape.pixels);
}

TEST(PointerMessage, TheLargestShapeFitsItsBound) {
    PointerShape shape;
    shape.width = shape.height = kMaxPointerSide;
    shape.pixels.assign(kMaxPointerSide * kMaxPointerSide * 4, 0x7F);
    FakeTransport transport;
    std::string error;
    ASSERT_TRUE(sendPointerShape(transport, 1, shape, error));
    EXPECT_EQ(transport.sent()[0].payload.size(), kPointerShapeMaxSize);
    EXPECT_EQ(kPointerShapeMaxSize, 65548u);
}

TEST(PointerMessage, AFailedSendSaysWhy) {
    FakeTransport transport;
    transport.failSends("the connection is gone");
    std::string error;
    EXPECT_FALSE(sendPointerPosition(transport, {}, error));
    EXPECT_EQ(error, "the connection is gone");
    error.clear();
    EXPECT_FALSE(sendPointerShape(transport, 1, PointerShape{1, 1, 0, 0, {0, 0, 0, 0}}, error));
    EXPECT_EQ(error, "the connection is gone");
}

}  // namespace
