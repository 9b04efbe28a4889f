#include "ui/window_layout.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>

std::ostream& operator<<(std::ostream& out, const ControlRect& r) {
    return out << "{" << r.x << "," << r.y << "," << r.width << "," << r.height << "}";
}

namespace {

struct LayoutCase {
    int dpi;
    int clientWidth, clientHeight;
    ControlRect statusLabel, codeLabel, newCodeButton, technicianLabel, transcript, chatPrompt, chatInput, sendButton;
    int bodyFontHeight, codeFontHeight;
};

void expectLayout(const LayoutCase& want) {
    SCOPED_TRACE(testing::Message() << "dpi " << want.dpi);
    const WindowLayout got = windowLayout(want.dpi);
    EXPECT_EQ(got.clientWidth, want.clientWidth);
    EXPECT_EQ(got.clientHeight, want.clientHeight);
    EXPECT_EQ(got.statusLabel, want.statusLabel);
    EXPECT_EQ(got.codeLabel, want.codeLabel);
    EXPECT_EQ(got.newCodeButton, want.newCodeButton);
    EXPECT_EQ(got.technicianLabel, want.technicianLabel);
    EXPECT_EQ(got.transcript, want.transcript);
    EXPECT_EQ(got.chatPrompt, want.chatPrompt);
    EXPECT_EQ(got.chatInput, want.chatInput);
    EXPECT_EQ(got.sendButton, want.sendButton);
    EXPECT_EQ(got.bodyFontHeight, want.bodyFontHeight);
    EXPECT_EQ(got.codeFontHeight, want.codeFontHeight);
}

TEST(WindowLayout, DesignSizesAt96Dpi) {
    expectLayout({96,
                  420,
                  348,
                  {16, 16, 388, 20},
                  {16, 44, 388, 64},
                  {150, 116, 120, 28},
                  {16, 152, 388, 20},
                  {16, 180, 388, 90},
                  {16, 278, 388, 16},
                  {16, 298, 326, 24},
                  {348, 298, 56, 24},
                  -14,
                  -48});
}

TEST(WindowLayout, At144DpiEverythingIsOneAndAHalfTimesLarger) {
    expectLayout({144,
                  630,
                  522,
                  {24, 24, 582, 30},
                  {24, 66, 582, 96},
                  {225, 174, 180, 42},
                  {24, 228, 582, 30},
                  {24, 270, 582, 135},
                  {24, 417, 582, 24},
                  {24, 447, 489, 36},
                  {522, 447, 84, 36},
                  -21,
                  -72});
}

// At 120 DPI (x1.25) several constants land on halves, so scaling each constant and then adding differs
// from scaling the 96 DPI result: the button's x would be s(150) = 188, the input's width s(326) = 408.
TEST(WindowLayout, At120DpiEachConstantIsScaledBeforeTheSums) {
    expectLayout({120,
                  525,
                  435,
                  {20, 20, 485, 25},
                  {20, 55, 485, 80},
                  {187, 145, 150, 35},
                  {20, 190, 485, 25},
                  {20, 225, 485, 113},
                  {20, 348, 485, 20},
                  {20, 373, 407, 30},
                  {435, 373, 70, 30},
                  -18,
                  -60});
}

TEST(WindowVisibility, GroupsShownPerState) {
    struct Case {
        ViewState state;
        ViewVisibility expected;
    };
    const Case cases[] = {
        {ViewState::Connecting, {true, false, false, false}},     {ViewState::Waiting, {true, true, true, false}},
        {ViewState::InSession, {true, true, false, true}},        {ViewState::Ended, {true, false, false, false}},
        {static_cast<ViewState>(7), {true, false, false, false}},
    };
    for (const Case& c : cases) {
        const ViewVisibility got = visibility(c.state);
        SCOPED_TRACE(static_cast<int>(c.state));
        EXPECT_EQ(got.status, c.expected.status);
        EXPECT_EQ(got.code, c.expected.code);
        EXPECT_EQ(got.newCodeEnabled, c.expected.newCodeEnabled);
        EXPECT_EQ(got.chat, c.expected.chat);
    }
}

}  // namespace
