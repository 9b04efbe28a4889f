#include "base/json_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int32_t readInt(const std::string& payload, const char* key, int32_t fallback) {
    return readJsonInt(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), key, fallback);
}

TEST(ReadJsonInt, Cases) {
    struct Case {
        std::string payload;
        const char* key;
        int32_t expected;
    };
    const Case cases[] = {
        {"{}", "quality", 75},
        {R"({"quality":80})", "quality", 80},
        {R"({"quality":   80})", "quality", 80},
        {"{\"quality\":\t80}", "quality", 75},
        {"{\"quality\":\n80}", "quality", 75},
        {R"({"quality":"80"})", "quality", 75},
        {R"({"quality":-5})", "quality", 75},
        {R"({"quality":})", "quality", 75},
        {R"({"quality":)", "quality", 75},
        {R"({"quality":12,"quality":99})", "quality", 12},
        {R"({"Quality":12})", "quality", 75},
        {R"({"maxFps":0})", "maxFps", 0},
        {R"({"codec":3x})", "codec", 3},
        {R"({"nested":{"monitorId":2}})", "monitorId", 2},
        {R"({"quality":4294967295})", "quality", -1},
        {R"({"quality":99999999999999999999})", "quality", -1},
        {R"({"quality":4294967296})", "quality", -1},
        {R"({"quality":007})", "quality", 7},
        {R"("quality":)", "quality", 75},
        {R"(quality)", "quality", 75},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readInt(c.payload, c.key, 75), c.expected) << c.payload;
    EXPECT_EQ(readJsonInt(nullptr, 0, "quality", 9), 9);
}

// A payload is not NUL-terminated and ends where its length says: nothing past it is read. The bytes just past
// the length are such that reading them would change the answer; the exactly sized vectors give a sanitizer
// build the read itself.
TEST(ReadJsonInt, ReadsNothingPastTheEnd) {
    struct Case {
        std::string payload;
        std::string after;  // bytes in memory just past the payload
        int32_t expected;
    };
    const Case cases[] = {
        {R"({"quality":12)", "3", 12},  // the number ends the buffer
        {R"({"quality":)", " 7", 75},   // the key ends it: no number
        {R"({"quality": )", "7", 75},   // spaces end it
        {R"({"quality":4294967295)", "9", -1}, {R"({"quality":0)", "5", 0},
    };
    for (const Case& c : cases) {
        const std::string memory = c.payload + c.after;
        EXPECT_EQ(readJsonInt(reinterpret_cast<const uint8_t*>(memory.data()), c.payload.size(), "quality", 75),
                  c.expected)
            << c.payload;
        const std::vector<uint8_t> exact(c.payload.begin(), c.payload.end());
        EXPECT_EQ(readJsonInt(exact.data(), exact.size(), "quality", 75), c.expected) << c.payload;
    }
    // The key itself cut by the end of the buffer.
    const std::string memory = R"({"quality":5})";
    EXPECT_EQ(readJsonInt(reinterpret_cast<const uint8_t*>(memory.data()), 9, "quality", 75), 75);
    EXPECT_EQ(readJsonInt(reinterpret_cast<const uint8_t*>(memory.data()), 11, "quality", 75), 75);
    EXPECT_EQ(readJsonInt(reinterpret_cast<const uint8_t*>(memory.data()), 12, "quality", 75), 5);
}

}  // namespace
