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

TEST(WindowLayout, SendAFileSitsRightOfNewCodeAndMovesWithIt) {
    for (int dpi : {96, 144}) {
        const WindowLayout design = windowLayout(dpi);
        const int s = dpi / 48;  // 2 or 3 half design units
        EXPECT_EQ(design.sendFileButton, (ControlRect{16 * s / 2 + 388 * s / 2 - 110 * s / 2, design.newCodeButton.y,
                                                      110 * s / 2, design.newCodeButton.height}));
        EXPECT_LE(design.newCodeButton.x + design.newCodeButton.width, design.sendFileButton.x);
        ViewVisibility inSession = visibility(ViewState::InSession);
        const WindowLayout grown = windowLayout(dpi, inSession, {design.statusLabel.height + 40, 0});
        EXPECT_EQ(grown.sendFileButton.y, design.sendFileButton.y + 40);
    }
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

// The layout for texts that need more than one line: which controls move, by how much, and how the client
// area grows. Each case is compared with the design layout moved by hand.
TEST(WindowLayoutForTexts, TallerLinesPushTheShownControlsDownAndGrowTheWindow) {
    const ViewVisibility connecting = visibility(ViewState::Connecting);
    const ViewVisibility waiting = visibility(ViewState::Waiting);
    const ViewVisibility inSession = visibility(ViewState::InSession);
    const ViewVisibility ended = visibility(ViewState::Ended);
    struct Case {
        const char* name;
        int dpi;
        ViewVisibility shown;
        TextHeights needed;
        int statusHeight, technicianHeight;  // the lines' heights
        int codeShift, chatShift;            // how far the code group and the chat group move down
        int clientHeight;
    };
    const Case cases[] = {
        {"one line fits the design", 96, inSession, {17, 17}, 20, 20, 0, 0, 348},
        {"exactly the design height", 96, inSession, {20, 20}, 20, 20, 0, 0, 348},
        {"no text", 96, ended, {0, 0}, 20, 20, 0, 0, 348},
        {"one pixel more", 96, inSession, {21, 20}, 21, 20, 1, 1, 349},
        {"both lines grow in a session", 96, inSession, {64, 48}, 64, 48, 44, 44 + 28, 348 + 44 + 28},
        {"at 144 dpi", 144, inSession, {96, 72}, 96, 72, 66, 66 + 42, 522 + 66 + 42},
        // Waiting shows the code group: it moves; the hidden technician line keeps its height.
        {"waiting", 96, waiting, {48, 96}, 48, 20, 28, 28, 376},
        // Only the status line shows: it grows over the hidden controls and the window keeps its size...
        {"ended, three lines", 96, ended, {64, 96}, 64, 20, 0, 0, 348},
        {"connecting", 120, connecting, {84, 0}, 84, 25, 0, 0, 435},
        {"ended, up to the bottom margin", 96, ended, {316, 0}, 316, 20, 0, 0, 348},
        // ... until the status line would reach into the bottom margin.
        {"ended, beyond the bottom margin", 96, ended, {317, 0}, 317, 20, 0, 0, 349},
        {"ended at 144 dpi", 144, ended, {500, 0}, 500, 30, 0, 0, 24 + 500 + 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowLayout design = windowLayout(c.dpi);
        const WindowLayout got = windowLayout(c.dpi, c.shown, c.needed);
        const auto moved = [](ControlRect rect, int down, int height = -1) {
            rect.y += down;
            if (height >= 0)
                rect.height = height;
            return rect;
        };
        EXPECT_EQ(got.clientWidth, design.clientWidth);
        EXPECT_EQ(got.clientHeight, c.clientHeight);
        EXPECT_EQ(got.statusLabel, moved(design.statusLabel, 0, c.statusHeight));
        EXPECT_EQ(got.codeLabel, moved(design.codeLabel, c.codeShift));
        EXPECT_EQ(got.newCodeButton, moved(design.newCodeButton, c.codeShift));
        EXPECT_EQ(got.technicianLabel, moved(design.technicianLabel, c.codeShift, c.technicianHeight));
        EXPECT_EQ(got.transcript, moved(design.transcript, c.chatShift));
        EXPECT_EQ(got.chatPrompt, moved(design.chatPrompt, c.chatShift));
        EXPECT_EQ(got.chatInput, moved(design.chatInput, c.chatShift));
        EXPECT_EQ(got.sendButton, moved(design.sendButton, c.chatShift));
        EXPECT_EQ(got.bodyFontHeight, design.bodyFontHeight);
        EXPECT_EQ(got.codeFontHeight, design.codeFontHeight);
    }
}

}  // namespace
