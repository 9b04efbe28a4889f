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
    ControlRect sendFileButton;  // "Send a file...", right of "New code" on its line; shown only in a session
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

// How tall, in pixels, the status line's and the technician line's texts are when wrapped to the content
// width in the body font.
struct TextHeights {
    int status = 0;
    int technician = 0;
};

// The layout of `dpi` for texts that need `needed`, in a state that shows `shown`. The status line takes its
// design height or, when its text needs more, the height the text needs; so does the technician line while
// it shows. While anything below the status line shows, everything below a line that grew moves down by
// the extra height and the client area grows by the same amount, so that no text runs under a control.
// While only the status line shows, the hidden controls stay where they are and the client area grows only
// when the status line would reach into the bottom margin.
WindowLayout windowLayout(int dpi, const ViewVisibility& shown, const TextHeights& needed);
