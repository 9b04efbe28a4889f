#include "capture/display_layout.h"

#include "base/json_escape.h"

namespace {

const char* word(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string displayName(const std::string& deviceName, uint32_t id) {
    if (!deviceName.empty())
        return deviceName;
    return "display" + std::to_string(id);
}

uint32_t scalePercentForDpi(uint32_t dpi) {
    if (dpi == 0)
        return 100;
    // +48 (half of 96) rounds to the nearest percent instead of truncating: 120 DPI is 125%, not 124%.
    return static_cast<uint32_t>((uint64_t{dpi} * 100 + 48) / 96);
}

std::string displayLayoutJson(const std::vector<DisplayInfo>& displays, uint32_t active) {
    // std::to_string writes plain decimals: no leading zeros, no plus sign, a minus sign when negative,
    // and unsigned values stay unsigned because each field keeps its own type.
    std::string text = "{\"active\":" + std::to_string(active) + ",\"monitors\":[";
    for (size_t i = 0; i < displays.size(); ++i) {
        const DisplayInfo& d = displays[i];
        if (i != 0)
            text += ',';
        text += "{\"id\":" + std::to_string(d.id);
        text += ",\"name\":\"" + jsonEscape(d.name) + "\"";
        text += ",\"x\":" + std::to_string(d.x);
        text += ",\"y\":" + std::to_string(d.y);
        text += ",\"width\":" + std::to_string(d.width);
        text += ",\"height\":" + std::to_string(d.height);
        text += ",\"primary\":";
        text += word(d.primary);
        text += ",\"attached\":";
        text += word(d.attached);
        text += ",\"scalePercent\":" + std::to_string(d.scalePercent) + "}";
    }
    text += "]}";
    return text;
}
