#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One display as the technician sees it. The display index (`id`) is the display's place in the
// enumeration of every output of every graphics adapter, counting from 0; desktop duplication opens a
// display by that index.
struct DisplayInfo {
    uint32_t id = 0;
    std::string name;  // UTF-8: the output's device name, or "display" + id when that name is empty
    int32_t x = 0;     // left and top of the output's desktop rectangle, in virtual-desktop pixels
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool primary = false;
    bool attached = false;        // the output is attached to the desktop
    uint32_t scalePercent = 100;  // the monitor's effective scale; 100 when unknown
};

// The name a display is shown under: `deviceName` itself, or "display" followed by `id` in decimal
// (display0, display1, ...) when the device name is empty.
std::string displayName(const std::string& deviceName, uint32_t id);

// The scale in percent for an effective DPI, rounded to the nearest percent of 96 DPI (120 gives 125,
// 144 gives 150); 100 when `dpi` is 0 (unknown).
uint32_t scalePercentForDpi(uint32_t dpi);

// The layout text, without white space:
//   {"active":A,"monitors":[{"id":I,"name":"N","x":X,"y":Y,"width":W,"height":H,"primary":P,
//   "attached":T,"scalePercent":S},...]}
// with one object per entry in vector order, the name passed through jsonEscape and x, y signed.
std::string displayLayoutJson(const std::vector<DisplayInfo>& displays, uint32_t active);
