#include "app/win/dpi_awareness.h"

namespace {

// The DPI_AWARENESS_CONTEXT handles and the PROCESS_DPI_AWARENESS value, spelled out for older headers.
const HANDLE kPerMonitorV2Context = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
const HANDLE kPerMonitorContext = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3));
constexpr int kProcessPerMonitorDpiAware = 2;

template <typename Function>
Function lookUp(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

DpiAwarenessCalls systemDpiAwarenessCalls() {
    DpiAwarenessCalls calls;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    calls.setContext = lookUp<decltype(calls.setContext)>(user32, "SetProcessDpiAwarenessContext");
    calls.setAware = lookUp<decltype(calls.setAware)>(user32, "SetProcessDPIAware");
    // Loaded for the process's life: GetDpiForMonitor comes from it later.
    HMODULE shcore = GetModuleHandleW(L"shcore.dll");
    if (!shcore)
        shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    calls.setAwareness = lookUp<decltype(calls.setAwareness)>(shcore, "SetProcessDpiAwareness");
    return calls;
}

DpiAwareness declareDpiAware(const DpiAwarenessCalls& calls) {
    if (calls.setContext) {
        // Windows 10 1607 and 1703 know the call; only 1703 and later know the v2 context (ERROR_INVALID_PARAMETER
        // before, as under Wine 8).
        if (calls.setContext(kPerMonitorV2Context))
            return DpiAwareness::PerMonitorV2;
        if (calls.setContext(kPerMonitorContext))
            return DpiAwareness::PerMonitor;
    }
    if (calls.setAwareness && SUCCEEDED(calls.setAwareness(kProcessPerMonitorDpiAware)))
        return DpiAwareness::PerMonitor;
    if (calls.setAware && calls.setAware())
        return DpiAwareness::System;
    return DpiAwareness::None;
}
