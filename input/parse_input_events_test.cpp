#include "input/parse_input_events.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

// Found by gtest through argument-dependent lookup, so a mismatch names the fields.
void PrintTo(const InputEvent& e, std::ostream* os) {
    *os << "{kind " << int{e.kind} << ", reserved " << int{e.reserved} << ", button " << int{e.button} << ", down "
        << e.down << ", extended " << e.extended << ", x " << e.x << ", y " << e.y << ", wheelX " << e.wheelX
        << ", wheelY " << e.wheelY << ", code " << e.code << "}";
}

namespace {

using Bytes = std::vector<uint8_t>;

// A payload whose big-endian count is `count`, followed by `records` 16-byte records and `extra` bytes.
// Record i is filled with distinct bytes so that a misplaced record shows.
Bytes payload(uint16_t count, size_t records, size_t extra = 0) {
    Bytes bytes = {static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count & 0xFF)};
    for (size_t i = 0; i < records * 16 + extra; ++i)
        bytes.push_back(static_cast<uint8_t>(i / 16 + 1));
    return bytes;
}

// A one-record payload with the given record bytes (missing bytes zero).
Bytes oneRecord(std::vector<uint8_t> record) {
    record.resize(16, 0);
    Bytes bytes = {0x00, 0x01};
    bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
}

InputEvent decodeOne(const Bytes& bytes) {
    std::vector<InputEvent> out;
    EXPECT_TRUE(parseInputEvents(bytes.data(), bytes.size(), out));
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? InputEvent{} : out[0];
}

TEST(ParseInputEvents, AcceptsOrRejectsByCountAndLength) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool accepted;
        size_t events;
    };
    const Case cases[] = {
        {"count 64 in exactly 1026 bytes", payload(64, 64), true, 64},
        {"count 65 with enough bytes", payload(65, 65), false, 0},
        {"count 256 (high byte only) with enough bytes", payload(256, 256), false, 0},
        {"count 0 in 2 bytes", payload(0, 0), false, 0},
        {"count 0 with a record after it", payload(0, 1), false, 0},
        {"count 3 in 50 bytes", payload(3, 3), true, 3},
        {"count 3 in 49 bytes", payload(3, 2, 15), false, 0},
        {"count 3 in 60 bytes, 10 ignored", payload(3, 3, 10), true, 3},
        {"count 1 in 17 bytes", payload(1, 1), true, 1},
        {"only 1 byte", Bytes{0x00}, false, 0},
        {"empty", Bytes{}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<InputEvent> out;
        EXPECT_EQ(parseInputEvents(c.bytes.data(), c.bytes.size(), out), c.accepted);
        EXPECT_EQ(out.size(), c.events);
    }
}

TEST(ParseInputEvents, RecordsKeepWireOrderAndIgnoreTrailingBytes) {
    const Bytes bytes = payload(3, 3, 10);
    std::vector<InputEvent> out;
    ASSERT_TRUE(parseInputEvents(bytes.data(), bytes.size(), out));
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i].kind, i + 1) << "record " << i;
}

TEST(ParseInputEvents, NullDataIsRejectedWhateverTheLength) {
    std::vector<InputEvent> out(5);
    EXPECT_FALSE(parseInputEvents(nullptr, 1026, out));
    EXPECT_TRUE(out.empty());
}

TEST(ParseInputEvents, FailureEmptiesOutButKeepsItsStorage) {
    std::vector<InputEvent> out(40);
    const size_t capacity = out.capacity();
    const Bytes bad = payload(3, 2);
    EXPECT_FALSE(parseInputEvents(bad.data(), bad.size(), out));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.capacity(), capacity);
}

TEST(ParseInputEvents, SuccessReplacesEarlierContentsInPlace) {
    std::vector<InputEvent> out(40, InputEvent{.kind = 77});
    const size_t capacity = out.capacity();
    const Bytes good = payload(2, 2);
    ASSERT_TRUE(parseInputEvents(good.data(), good.size(), out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].kind, 1);
    EXPECT_EQ(out[1].kind, 2);
    EXPECT_EQ(out.capacity(), capacity);
}

TEST(ParseInputEvents, DecodesEveryFieldOfARecord) {
    const Bytes bytes = oneRecord({
        0x04, 0xA5, 0x03, 0x03,  // kind, reserved, button, flags
        0xAB, 0xCD, 0x12, 0x34,  // x, y
        0xFF, 0xFE, 0x00, 0x78,  // wheelX, wheelY
        0xE0, 0x4B, 0xEE, 0xEE,  // code, bytes not read
    });
    InputEvent expected;
    expected.kind = 4;
    expected.reserved = 0xA5;
    expected.button = 3;
    expected.down = true;
    expected.extended = true;
    expected.x = 0xABCD;
    expected.y = 0x1234;
    expected.wheelX = -2;
    expected.wheelY = 120;
    expected.code = 0xE04B;
    EXPECT_EQ(decodeOne(bytes), expected);
}

TEST(ParseInputEvents, FieldBytesAreBigEndianAndUnvalidated) {
    struct Case {
        const char* name;
        std::vector<uint8_t> record;
        InputEvent expected;
    };
    const Case cases[] = {
        {"x 0x01 0x2C is 300", {1, 0, 0, 0, 0x01, 0x2C}, {.kind = 1, .x = 300}},
        {"y 0xFF 0xFF is 65535", {1, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {.kind = 1, .y = 65535}},
        {"wheelY 0xFF 0x88 is -120", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x88}, {.kind = 3, .wheelY = -120}},
        {"wheelY 0x00 0x78 is +120", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x78}, {.kind = 3, .wheelY = 120}},
        {"wheelX 0x80 0x00 is -32768", {3, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x00}, {.kind = 3, .wheelX = -32768}},
        {"code 0x20 0xAC is U+20AC", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0xAC}, {.kind = 5, .code = 0x20AC}},
        {"flags 0xFD: down, not extended", {4, 0, 0, 0xFD}, {.kind = 4, .down = true, .extended = false}},
        {"flags 0x02: released, extended", {4, 0, 0, 0x02}, {.kind = 4, .down = false, .extended = true}},
        {"flags 0xFE: released, extended", {4, 0, 0, 0xFE}, {.kind = 4, .down = false, .extended = true}},
        {"flags 0x03: down, extended", {4, 0, 0, 0x03}, {.kind = 4, .down = true, .extended = true}},
        {"kind 9 is kept", {9}, {.kind = 9}},
        {"kind 0, button 200 kept", {0, 0, 200}, {.kind = 0, .button = 200}},
        {"bytes 14 and 15 are not read", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, {.kind = 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeOne(oneRecord(c.record)), c.expected);
    }
}

}  // namespace
