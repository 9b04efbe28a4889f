#pragma once

#include <windows.h>

// The DPI-awareness calls a Windows version may offer, looked up by name: SetProcessDpiAwarenessContext
// (user32, Windows 10 1607 and later; per-monitor v2 only from 1703), SetProcessDpiAwareness (shcore, Windows
// 8.1 and later) and SetProcessDPIAware (user32, always there). A null entry is a call the system lacks.
struct DpiAwarenessCalls {
    BOOL(WINAPI* setContext)(HANDLE context) = nullptr;
    HRESULT(WINAPI* setAwareness)(int awareness) = nullptr;
    BOOL(WINAPI* setAware)() = nullptr;
};

// The calls of this system; shcore.dll is loaded for the lookup when it is not loaded yet.
DpiAwarenessCalls systemDpiAwarenessCalls();

// How the process ended up declared.
enum class DpiAwareness {
    PerMonitorV2,
    PerMonitor,  // per-monitor v1, by context or by SetProcessDpiAwareness
    System,      // SetProcessDPIAware: coordinates of other monitors are scaled on mixed-DPI systems
    None,        // every call failed (the awareness was already fixed, e.g. by a manifest)
};

// Declares the process DPI-aware, best first: per-monitor v2, per-monitor v1 (a context, then
// SetProcessDpiAwareness), and only then system-aware, so that GDI coordinates stay physical pixels, as DXGI's
// are, on mixed-DPI monitors of systems older than Windows 10 1703. Call before any window or DC exists.
DpiAwareness declareDpiAware(const DpiAwarenessCalls& calls);
