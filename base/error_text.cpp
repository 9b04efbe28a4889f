#include "base/error_text.h"

#include <cstdarg>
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

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The one rule of every error text (error_text.h). A UTF-8 character is at most four bytes, so at most three
// continuation bytes are given back; a longer run is not a character to keep whole.
std::string cut(std::string text) {
    if (text.size() <= kMaxErrorTextBytes)
        return text;
    size_t end = kMaxErrorTextBytes;
    for (int back = 0; back < 3 && end > 0 && continuationByte(text[end]); ++back)
        --end;
    if (continuationByte(text[end]))
        end = kMaxErrorTextBytes;
    text.resize(end);
    return text;
}

std::string formatWhole(const char* format, va_list args) {
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

__attribute__((format(TOVA_PRINTF_FORMAT, 1, 2))) std::string formatCut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatWhole(format, args);
    va_end(args);
    return cut(std::move(text));
}

}  // namespace

std::string describeHresult(int32_t hr) {
    const uint32_t code = static_cast<uint32_t>(hr);
    for (const KnownHresult& known : kKnown) {
        if (known.code == code)
            return known.text;
    }
    return formatCut("HRESULT 0x%08lX", static_cast<unsigned long>(code));
}

std::string hresultFailure(const std::string& step, int32_t hr) {
    return cut(step + ": " + describeHresult(hr));
}

std::string mfFailure(const char* step, uint32_t hr) {
    return formatCut("%s failed with 0x%08lX", step, static_cast<unsigned long>(hr));
}

std::string wicFailure(const char* step, uint32_t hr) {
    return formatCut("%s failed with HRESULT 0x%08lX", step, static_cast<unsigned long>(hr));
}

std::string codeError(const char* phrase, unsigned long code) {
    return formatCut("%s (0x%08lx)", phrase, code);
}

std::string gdiFailure(const char* step, uint32_t lastError) {
    return formatCut("%s failed (GetLastError=%lu)", step, static_cast<unsigned long>(lastError));
}

std::string clipboardStepFailure(const char* step, uint32_t lastError) {
    return formatCut("%s failed with %lu", step, static_cast<unsigned long>(lastError));
}

std::string formatError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatWhole(format, args);
    va_end(args);
    return cut(std::move(text));
}
