#include "base/json_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonEscape, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text/with solidus", "plain text/with solidus"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\Users", "C:\\\\Users"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("\x00", 1), "\\u0000"},
        {"\x01", "\\u0001"},
        {"\x08\x0c", "\\u0008\\u000c"},
        {"\x1f", "\\u001f"},
        {"\x7f", "\x7f"},
        {"J\xC3\xBCrgen \xF0\x9F\x98\x80", "J\xC3\xBCrgen \xF0\x9F\x98\x80"},
        {"\xFF\x80", "\xFF\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonEscape(c.in), c.out) << "input of " << c.in.size() << " bytes";
}

TEST(JsonEscape, EveryControlByteHasAnEscape) {
    for (int byte = 0; byte < 0x20; ++byte) {
        const std::string out = jsonEscape(std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(out[0], '\\') << byte;
        EXPECT_NE(out, "\\b");
        EXPECT_NE(out, "\\f");
    }
}

}  // namespace
