#include "base/hresult_text.h"

#include <cstdio>

namespace {

struct KnownHresult {
    uint32_t code;
    const char* text;
};

constexpr KnownHresult kKnown[] = {
    {0x00000000, "S_OK"},
    {0x887A0001, "DXGI_ERROR_INVALID_CALL - commonly AcquireNextFrame without a matching ReleaseFrame"},
    {0x887A0002, "DXGI_ERROR_NOT_FOUND - no such output"},
    {0x887A0004, "DXGI_ERROR_UNSUPPORTED - duplication unsupported by this adapter or driver"},
    {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED - GPU driver reset or update"},
    {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE - too many duplications already active"},
    {0x887A0026, "DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset"},
    {0x887A0027, "DXGI_ERROR_WAIT_TIMEOUT - no new frame (NORMAL, not an error)"},
    {0x887A0028, "DXGI_ERROR_SESSION_DISCONNECTED - the session has no attached display"},
    {0x80070005, "E_ACCESSDENIED - not permitted on this desktop or session"},
    {0x80070057, "E_INVALIDARG - commonly a device and output from different DXGI factories"},
};

constexpr size_t kMessageBuffer = 512;

}  // namespace

std::string describeHresult(int32_t hr) {
    const uint32_t code = static_cast<uint32_t>(hr);
    for (const KnownHresult& known : kKnown) {
        if (known.code == code)
            return known.text;
    }
    char text[32];
    std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::string hresultFailure(const std::string& step, int32_t hr) {
    char text[kMessageBuffer];
    std::snprintf(text, sizeof text, "%s: %s", step.c_str(), describeHresult(hr).c_str());
    return text;
}
