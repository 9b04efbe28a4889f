#include "base/json_read.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
