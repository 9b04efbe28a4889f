#include "ui/window_layout.h"

#include "base/mul_div.h"

WindowLayout windowLayout(int dpi) {
    const auto s = [dpi](int value) { return mulDiv(value, dpi, 96); };
    const int margin = s(16);
    const int width = s(420) - 2 * margin;

    WindowLayout layout;
    layout.clientWidth = s(420);
    layout.clientHeight = s(348);

    int y = margin;
    layout.statusLabel = {margin, y, width, s(20)};
    y += s(28);
    layout.codeLabel = {margin, y, width, s(64)};
    y += s(72);
    layout.newCodeButton = {margin + (width - s(120)) / 2, y, s(120), s(28)};
    y += s(36);
    layout.technicianLabel = {margin, y, width, s(20)};
    y += s(28);
    layout.transcript = {margin, y, width, s(90)};
    y += s(8) + s(90);
    layout.chatPrompt = {margin, y, width, s(16)};
    y += s(20);
    layout.chatInput = {margin, y, width - s(6) - s(56), s(24)};
    layout.sendButton = {margin + width - s(56), y, s(56), s(24)};

    layout.bodyFontHeight = -s(14);
    layout.codeFontHeight = -s(48);
    return layout;
}

ViewVisibility visibility(ViewState state) {
    ViewVisibility shown;
    switch (state) {
        case ViewState::Waiting:
            shown.code = true;
            shown.newCodeEnabled = true;
            break;
        case ViewState::InSession:
            shown.code = true;
            shown.chat = true;
            break;
        case ViewState::Connecting:
        case ViewState::Ended:
            break;
    }
    return shown;
}
