#include "ui/window_layout.h"

#include <initializer_list>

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
    layout.sendFileButton = {margin + width - s(110), y, s(110), s(28)};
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

WindowLayout windowLayout(int dpi, const ViewVisibility& shown, const TextHeights& needed) {
    WindowLayout layout = windowLayout(dpi);
    const int designClientHeight = layout.clientHeight;
    const auto grow = [](ControlRect& line, int textHeight) {
        const int extra = textHeight > line.height ? textHeight - line.height : 0;
        line.height += extra;
        return extra;
    };
    const int statusExtra = grow(layout.statusLabel, needed.status);
    if (shown.code || shown.chat) {
        for (ControlRect* below :
             {&layout.codeLabel, &layout.newCodeButton, &layout.sendFileButton, &layout.technicianLabel,
              &layout.transcript, &layout.chatPrompt, &layout.chatInput, &layout.sendButton})
            below->y += statusExtra;
        const int technicianExtra = shown.chat ? grow(layout.technicianLabel, needed.technician) : 0;
        for (ControlRect* below : {&layout.transcript, &layout.chatPrompt, &layout.chatInput, &layout.sendButton})
            below->y += technicianExtra;
        layout.clientHeight += statusExtra + technicianExtra;
    } else {
        const int bottomMargin = mulDiv(16, dpi, 96);
        const int statusBottom = layout.statusLabel.y + layout.statusLabel.height + bottomMargin;
        layout.clientHeight = statusBottom > designClientHeight ? statusBottom : designClientHeight;
    }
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
