#include "indicator/panel_layout.h"

#include "base/mul_div.h"

int scaleForDpi(int value, int dpi) {
    return mulDiv(value, dpi == 0 ? 96 : dpi, 96);
}

PanelRect panelAccentBar(const PanelRect& client, int dpi) {
    return {client.left, client.bottom - scaleForDpi(3, dpi), client.right, client.bottom};
}

PanelRect panelTextRect(const PanelRect& client, int dpi) {
    const auto s = [dpi](int value) { return scaleForDpi(value, dpi); };
    return {client.left + s(12), client.top + s(10), client.right - s(12), client.bottom - s(3)};
}

PanelLayout panelLayout(const PanelRect& workArea, int dpi) {
    const auto s = [dpi](int value) { return scaleForDpi(value, dpi); };
    PanelLayout layout;
    const int width = s(420);
    const int height = s(76);
    layout.window.right = workArea.right - s(12);
    layout.window.bottom = workArea.bottom - s(12);
    layout.window.left = layout.window.right - width;
    layout.window.top = layout.window.bottom - height;

    const PanelRect client{0, 0, width, height};
    layout.accentBar = panelAccentBar(client, dpi);
    layout.text = panelTextRect(client, dpi);
    layout.fontHeight = -s(15);
    return layout;
}

std::string indicatorLabel(std::string_view technicianName) {
    return std::string(technicianName.substr(0, kMaxLabelBytes));
}

std::string panelText(bool disconnected, std::string_view label) {
    std::string text = disconnected ? "Remote session disconnected\n" : "Remote session started\n";
    text += label.empty() ? std::string_view("TOVA remote support") : label;
    return text;
}
