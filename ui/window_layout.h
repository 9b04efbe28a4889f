#pragma once

#include "ui/view_state.h"

struct ControlRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ControlRect&) const = default;
};

// The support window's client area, its controls in client coordinates and its font heights (negative:
// character heights, as CreateFontW takes them), for one DPI. Every design-unit constant (96 DPI) is scaled
// on its own before it is added, so the sums match what the window computes control by control.
struct WindowLayout {
    int clientWidth = 0;
    int clientHeight = 0;
    ControlRect statusLabel;
    ControlRect codeLabel;
    ControlRect newCodeButton;
    ControlRect technicianLabel;
    ControlRect transcript;
    ControlRect chatPrompt;
    ControlRect chatInput;
    ControlRect sendButton;
    int bodyFontHeight = 0;
    int codeFontHeight = 0;
};

WindowLayout windowLayout(int dpi);

// Which controls a state shows. The status line shows in every state; `code` covers the code label and
// the "New code" button, `chat` the technician label, transcript, prompt, chat input and "Send" button.
// A value outside the enumeration shows only the status line.
struct ViewVisibility {
    bool status = true;
    bool code = false;
    bool newCodeEnabled = false;
    bool chat = false;

    bool operator==(const ViewVisibility&) const = default;
};

ViewVisibility visibility(ViewState state);
