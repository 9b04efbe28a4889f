#include "capture/display_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "session/message_type.h"
#include "testing/fake_transport.h"

namespace {

TEST(DisplayLayout, TwoDisplaysSideBySide) {
    const std::vector<DisplayInfo> displays{
        {0, displayName("", 0), 0, 0, 1920, 1080, true, true, 100},
        {1, displayName("", 1), 1920, 0, 2560, 1440, false, true, 125},
    };
    EXPECT_EQ(displayLayoutJson(displays, 1),
              R"({"active":1,"monitors":[{"id":0,"name":"display0","x":0,"y":0,"width":1920,"height":1080,)"
              R"("primary":true,"attached":true,"scalePercent":100},{"id":1,"name":"display1","x":1920,"y":0,)"
              R"("width":2560,"height":1440,"primary":false,"attached":true,"scalePercent":125}]})");
}

TEST(DisplayLayout, FieldFormatting) {
    struct Case {
        const char* what;
        DisplayInfo display;
        uint32_t active;
        std::string json;
    };
    const uint32_t u32max = std::numeric_limits<uint32_t>::max();
    const int32_t i32min = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {"one display",
         {0, "\\\\.\\DISPLAY1", 0, 0, 1920, 1080, true, true, 100},
         0,
         R"({"active":0,"monitors":[{"id":0,"name":"\\\\.\\DISPLAY1","x":0,"y":0,"width":1920,"height":1080,)"
         R"("primary":true,"attached":true,"scalePercent":100}]})"},
        {"left of and above the primary: signed, detached",
         {2, "left", -1280, -200, 1280, 1024, false, false, 150},
         2,
         R"({"active":2,"monitors":[{"id":2,"name":"left","x":-1280,"y":-200,"width":1280,"height":1024,)"
         R"("primary":false,"attached":false,"scalePercent":150}]})"},
        {"extreme values",
         {u32max, "x", i32min, std::numeric_limits<int32_t>::max(), u32max, u32max, false, true, u32max},
         u32max,
         R"({"active":4294967295,"monitors":[{"id":4294967295,"name":"x","x":-2147483648,"y":2147483647,)"
         R"("width":4294967295,"height":4294967295,"primary":false,"attached":true,"scalePercent":4294967295}]})"},
        {"names are escaped",
         {0, "a\"b\\c\n\x01 J\xC3\xBCrgen", 0, 0, 1, 1, true, true, 100},
         0,
         "{\"active\":0,\"monitors\":[{\"id\":0,\"name\":\"a\\\"b\\\\c\\n\\u0001 J\xC3\xBCrgen\",\"x\":0,\"y\":0,"
         "\"width\":1,\"height\":1,\"primary\":true,\"attached\":true,\"scalePercent\":100}]}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayLayoutJson({c.display}, c.active), c.json) << c.what;
}

TEST(DisplayLayout, NoDisplaysGiveAnEmptyArray) {
    EXPECT_EQ(displayLayoutJson({}, 0), R"({"active":0,"monitors":[]})");
}

TEST(DisplayLayout, NameFallsBackToTheId) {
    EXPECT_EQ(displayName("", 0), "display0");
    EXPECT_EQ(displayName("", 12), "display12");
    EXPECT_EQ(displayName("", 4294967295u), "display4294967295");
    EXPECT_EQ(displayName("\\\\.\\DISPLAY3", 0), "\\\\.\\DISPLAY3");
}

TEST(DisplayLayout, ScaleRoundsToTheNearestPercent) {
    struct Case {
        uint32_t dpi;
        uint32_t percent;
    };
    const Case cases[] = {
        {0, 100},
        {96, 100},
        {120, 125},
        {144, 150},
        {192, 200},
        {72, 75},
        // 97 DPI is 101.04% and 110 DPI 114.58%: rounded, not truncated.
        {97, 101},
        {110, 115},
        {1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scalePercentForDpi(c.dpi), c.percent) << c.dpi << " DPI";
}

}  // namespace
