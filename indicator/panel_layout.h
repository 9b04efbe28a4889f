#pragma once

#include <string>
#include <string_view>

// Where the session indicator's panel goes and how its inside is laid out, for one DPI. Every length is a
// 96-DPI design length scaled on its own with scaleForDpi, so the values match what the panel computes
// length by length.

// value * dpi / 96 with Windows' MulDiv rounding; a dpi of 0 (no screen device context, or one that
// reports nothing) counts as 96.
int scaleForDpi(int value, int dpi);

// Right and bottom exclusive.
struct PanelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PanelRect&) const = default;
};

struct PanelLayout {
    // The window, in screen coordinates.
    PanelRect window;
    // In client coordinates (the window has no frame, so the client area is 0, 0, width, height).
    PanelRect accentBar;
    PanelRect text;
    // Negative: a character height, as CreateFontW takes it.
    int fontHeight = 0;

    bool operator==(const PanelLayout&) const = default;
};

// Inside a panel whose client area is `client`: the accent bar along its bottom 3 design units, and the
// rectangle the text is drawn into (12 in from the sides, 10 from the top, clear of the bar).
PanelRect panelAccentBar(const PanelRect& client, int dpi);
PanelRect panelTextRect(const PanelRect& client, int dpi);

// The panel in the bottom-right corner of `workArea`, 12 design units in from its right and bottom edges.
PanelLayout panelLayout(const PanelRect& workArea, int dpi);

// The longest label the panel keeps, in bytes.
inline constexpr size_t kMaxLabelBytes = 128;

// The technician's name as the panel keeps it: whole up to kMaxLabelBytes, else its first kMaxLabelBytes
// bytes, even when that splits a UTF-8 sequence (the UTF-16 conversion then shows U+FFFD for the rest).
std::string indicatorLabel(std::string_view technicianName);

// The panel's two lines, UTF-8: the state, a line break, then the label, or "TOVA remote support" when
// the label is empty.
std::string panelText(bool disconnected, std::string_view label);
