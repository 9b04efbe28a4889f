#include "indicator/panel_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct LayoutCase {
    int dpi;
    PanelRect workArea;
    PanelLayout expected;
};

TEST(IndicatorPanelLayout, SitsInTheWorkAreasBottomRightCornerAtEveryDpi) {
    const LayoutCase cases[] = {
        // 420 x 76, 12 in from the right and bottom edges.
        {96, {0, 0, 1920, 1040}, {{1488, 952, 1908, 1028}, {0, 73, 420, 76}, {12, 10, 408, 73}, -15}},
        // A work area that does not start at the origin (taskbar on the left and the top).
        {96, {100, 40, 1280, 1024}, {{848, 936, 1268, 1012}, {0, 73, 420, 76}, {12, 10, 408, 73}, -15}},
        // 150 %: 630 x 114 at (right - 648, bottom - 132); the 4.5-pixel bar rounds up to 5.
        {144, {0, 0, 2880, 1560}, {{2232, 1428, 2862, 1542}, {0, 109, 630, 114}, {18, 15, 612, 109}, -23}},
        // 125 %: each length rounds on its own (3.75 -> 4, 12.5 -> 13, 18.75 -> 19).
        {120, {0, 0, 2400, 1300}, {{1860, 1190, 2385, 1285}, {0, 91, 525, 95}, {15, 13, 510, 91}, -19}},
        // No DPI reported: 96.
        {0, {0, 0, 1920, 1040}, {{1488, 952, 1908, 1028}, {0, 73, 420, 76}, {12, 10, 408, 73}, -15}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "dpi " << c.dpi << ", work area right " << c.workArea.right);
        EXPECT_EQ(panelLayout(c.workArea, c.dpi), c.expected);
    }
}

TEST(IndicatorPanelLayout, ScalesWithMulDivRounding) {
    const struct {
        int value, dpi, expected;
    } cases[] = {
        {420, 96, 420}, {420, 144, 630}, {15, 120, 19}, {10, 120, 13}, {3, 120, 4}, {3, 0, 3}, {76, 192, 152},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaleForDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
}

TEST(IndicatorLabel, KeepsAtMostTheFirst128Bytes) {
    const std::string a127(127, 'a');
    const struct {
        std::string name, expected;
    } cases[] = {
        {"", ""},
        {"Ann Smith", "Ann Smith"},
        {std::string(128, 'x'), std::string(128, 'x')},
        {std::string(129, 'x'), std::string(128, 'x')},
        {std::string(150, 'y') + std::string(50, 'z'), std::string(128, 'y')},
        // The cut counts bytes, not characters: it may end inside a UTF-8 sequence.
        {a127 + "\xc3\xa9", a127 + "\xc3"},
        {std::string("\0ab", 3), std::string("\0ab", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(indicatorLabel(c.name), c.expected) << "name of " << c.name.size() << " bytes";
}

TEST(IndicatorPanelText, StatesTheSessionOverTheTechniciansName) {
    const struct {
        bool disconnected;
        std::string label, expected;
    } cases[] = {
        {false, "Ann Smith", "Remote session started\nAnn Smith"},
        {true, "Ann Smith", "Remote session disconnected\nAnn Smith"},
        {false, "", "Remote session started\nTOVA remote support"},
        {true, "", "Remote session disconnected\nTOVA remote support"},
        {false, "J\xc3\xb6rg", "Remote session started\nJ\xc3\xb6rg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panelText(c.disconnected, c.label), c.expected);
}

}  // namespace
