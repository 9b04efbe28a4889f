#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <dxgi.h>
#include <wrl/client.h>

#include "base/rect.h"
#include "capture/display_layout.h"

// The displays of this computer: every output of every DXGI adapter, adapters in DXGI order and each
// adapter's outputs in order. A display's index is its place in that walk, counting from 0.
//
// Called from the session-loop thread (any thread is safe). Nothing survives a call except the
// GetDpiForMonitor entry point, which is looked up in shcore.dll once per process, and the DXGI factory.

// The process's DXGI factory, made on first use and made again when it no longer describes the system's
// adapters (IsCurrent false). A factory is not cheap to make, and under Wine each one builds an OpenGL
// context, which can deadlock against another thread that moves a window at the same time: a technician
// who selects displays quickly while the support window re-lays itself out stopped the whole agent. False
// when CreateDXGIFactory1 fails; `factory` is left alone then.
[[nodiscard]] bool currentDxgiFactory(Microsoft::WRL::ComPtr<IDXGIFactory1>& factory);

// Empties `displays`, then appends one entry per output whose description can be read (an unreadable
// one gets no index). Scale comes from GetDpiForMonitor (100 when it is missing or fails); the primary
// flag from the monitor's information, or, without a monitor, from the output sitting at (0, 0). True
// when at least one display was listed; a failed adapter or output enumeration only ends that walk.
// Failures: "CreateDXGIFactory1 while enumerating displays", "no outputs enumerated".
[[nodiscard]] bool enumerateDisplays(std::vector<DisplayInfo>& displays, std::string& error);

// The adapter and output ordinals of display `index`, for desktop duplication. Counts every output,
// without reading descriptions, so it agrees with enumerateDisplays while every description can be read.
// Failures: "CreateDXGIFactory1 while resolving a display", "no display with index <index>"; the
// ordinals are left alone then.
[[nodiscard]] bool resolveDisplay(uint32_t index,
                                  uint32_t& adapterOrdinal,
                                  uint32_t& outputOrdinal,
                                  std::string& error);

struct OutputInfo;

// Display `index` as a GDI grab needs it: position, size, attachment and device name, from
// enumerateDisplays (a display without a device name is grabbed through the screen DC). Failures: those of
// enumerateDisplays, "no display with index <index>".
[[nodiscard]] bool locateDisplay(uint32_t index, OutputInfo& output, std::string& error);

// The bounds of the monitor whose device name is output.outputName (the primary monitor when it is empty),
// from GetMonitorInfoW: microseconds, where a DXGI enumeration costs a tenth of a second under Wine.
// Failure: "no monitor named <name>", the name without its "\\.\" prefix (no backslash).
[[nodiscard]] bool readDisplayBounds(const OutputInfo& output, Rect& bounds, std::string& error);
