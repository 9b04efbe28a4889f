#include "capture/win/displays.h"

#include <windows.h>

#include <dxgi.h>
#include <shellscalingapi.h>
#include <wrl/client.h>

#include <cstdio>
#include <cwchar>
#include <mutex>
#include <utility>

#include "base/error_text.h"
#include "base/win/text.h"
#include "capture/capture.h"

using Microsoft::WRL::ComPtr;

namespace {

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

// shcore.dll is not there before Windows 8.1, so GetDpiForMonitor is looked up rather than imported.
// The static's initialisation runs once even when several threads arrive together, and remembers a
// failed lookup as well as a found one; the library stays loaded for the life of the process.
GetDpiForMonitorFn getDpiForMonitor() {
    static const GetDpiForMonitorFn function = []() -> GetDpiForMonitorFn {
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        if (!shcore)
            return nullptr;
        return reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    }();
    return function;
}

uint32_t monitorScalePercent(HMONITOR monitor) {
    const GetDpiForMonitorFn function = getDpiForMonitor();
    if (!function)
        return 100;
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(function(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 100;
    return scalePercentForDpi(dpiX);
}

bool isPrimary(HMONITOR monitor, int32_t x, int32_t y) {
    static_assert(sizeof(MONITORINFOEXW) == 104);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoW(monitor, &info))
        return (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    // Without monitor information, the primary display is the one at the virtual desktop's origin.
    return x == 0 && y == 0;
}

std::string deviceName(const DXGI_OUTPUT_DESC& desc) {
    // At most 63 bytes in a zeroed 64-byte buffer, so the text stays terminated. The length is bounded
    // by the array instead of relying on a terminator, in case a driver fills all 32 characters.
    char buffer[64] = {};
    const int length = static_cast<int>(wcsnlen(desc.DeviceName, sizeof desc.DeviceName / sizeof(WCHAR)));
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, desc.DeviceName, length, buffer, sizeof buffer - 1, nullptr, nullptr);
    return buffer;
}

DisplayInfo describeOutput(const DXGI_OUTPUT_DESC& desc, uint32_t id) {
    DisplayInfo display;
    display.id = id;
    display.x = desc.DesktopCoordinates.left;
    display.y = desc.DesktopCoordinates.top;
    display.width = static_cast<uint32_t>(desc.DesktopCoordinates.right - desc.DesktopCoordinates.left);
    display.height = static_cast<uint32_t>(desc.DesktopCoordinates.bottom - desc.DesktopCoordinates.top);
    display.attached = desc.AttachedToDesktop != 0;
    display.scalePercent = 100;

    HMONITOR monitor = desc.Monitor;
    if (!monitor) {
        // A point just inside the top-left corner belongs to this output's monitor only.
        monitor = MonitorFromPoint(POINT{display.x + 1, display.y + 1}, MONITOR_DEFAULTTONULL);
    }
    if (monitor)
        display.scalePercent = monitorScalePercent(monitor);
    display.primary = isPrimary(monitor, display.x, display.y);
    display.name = displayName(deviceName(desc), id);
    return display;
}

}  // namespace

namespace {

// Walks every output of every adapter in DXGI order, stopping an adapter's outputs, or the adapters, at the
// first failure of any kind (not only DXGI_ERROR_NOT_FOUND). `visit` returns false to stop the walk.
template <typename Visit>
void forEachOutput(IDXGIFactory1* factory, Visit visit) {
    for (UINT a = 0;; ++a) {
        ComPtr<IDXGIAdapter1> adapter;
        if (FAILED(factory->EnumAdapters1(a, &adapter)))
            return;
        for (UINT o = 0;; ++o) {
            ComPtr<IDXGIOutput> output;
            if (FAILED(adapter->EnumOutputs(o, &output)))
                break;
            if (!visit(a, o, output.Get()))
                return;
        }
    }
}

}  // namespace

bool currentDxgiFactory(ComPtr<IDXGIFactory1>& factory) {
    static std::mutex lock;
    static ComPtr<IDXGIFactory1> kept;
    const std::lock_guard guard(lock);
    if (!kept || !kept->IsCurrent()) {
        kept.Reset();
        if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&kept))))
            return false;
    }
    factory = kept;
    return true;
}

bool enumerateDisplays(std::vector<DisplayInfo>& displays, std::string& error) {
    displays.clear();
    ComPtr<IDXGIFactory1> factory;
    if (!currentDxgiFactory(factory)) {
        error = "CreateDXGIFactory1 while enumerating displays";
        return false;
    }
    uint32_t nextId = 0;
    // What was listed before a failed walk still counts.
    forEachOutput(factory.Get(), [&](UINT, UINT, IDXGIOutput* output) {
        DXGI_OUTPUT_DESC desc{};
        if (SUCCEEDED(output->GetDesc(&desc))) {  // an output we cannot describe gets no index
            displays.push_back(describeOutput(desc, nextId));
            ++nextId;
        }
        return true;
    });
    if (displays.empty()) {
        error = "no outputs enumerated";
        return false;
    }
    return true;
}

bool resolveDisplay(uint32_t index, uint32_t& adapterOrdinal, uint32_t& outputOrdinal, std::string& error) {
    ComPtr<IDXGIFactory1> factory;
    if (!currentDxgiFactory(factory)) {
        error = "CreateDXGIFactory1 while resolving a display";
        return false;
    }
    uint32_t count = 0;
    bool found = false;
    forEachOutput(factory.Get(), [&](UINT a, UINT o, IDXGIOutput*) {
        if (count++ != index)
            return true;
        adapterOrdinal = a;
        outputOrdinal = o;
        found = true;
        return false;
    });
    if (found)
        return true;
    error = formatError("no display with index %u", index);
    return false;
}

bool locateDisplay(uint32_t index, OutputInfo& output, std::string& error) {
    std::vector<DisplayInfo> displays;
    if (!enumerateDisplays(displays, error))
        return false;
    for (const DisplayInfo& d : displays) {
        if (d.id != index)
            continue;
        OutputInfo found;
        found.left = d.x;
        found.top = d.y;
        found.width = d.width;
        found.height = d.height;
        found.attached = d.attached;
        // displayName() stands in "display<id>" for a missing device name; GDI cannot open that one.
        if (d.name.rfind("\\\\.\\", 0) == 0)
            found.outputName = utf8ToUtf16(d.name);
        output = std::move(found);
        return true;
    }
    error = "no display with index " + std::to_string(index);
    return false;
}

namespace {

struct MonitorSearch {
    const std::wstring* name;
    RECT bounds;
    bool found;
};

BOOL CALLBACK matchMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* search = reinterpret_cast<MonitorSearch*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info))
        return TRUE;
    const bool match =
        search->name->empty() ? (info.dwFlags & MONITORINFOF_PRIMARY) != 0 : search->name->compare(info.szDevice) == 0;
    if (!match)
        return TRUE;
    search->bounds = info.rcMonitor;
    search->found = true;
    return FALSE;
}

}  // namespace

bool readDisplayBounds(const OutputInfo& output, Rect& bounds, std::string& error) {
    MonitorSearch search{&output.outputName, {}, false};
    EnumDisplayMonitors(nullptr, nullptr, matchMonitor, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        // The name after its last backslash (DISPLAY1 for \\.\DISPLAY1): the text may end up in a Status object,
        // whose messages carry no backslash.
        const std::wstring& name = output.outputName;
        const size_t slash = name.find_last_of(L'\\');
        const std::wstring shown = slash == std::wstring::npos ? name : name.substr(slash + 1);
        error = "no monitor named " + (name.empty() ? std::string("(primary)") : utf16ToUtf8(shown));
        return false;
    }
    const RECT& r = search.bounds;
    bounds = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}
