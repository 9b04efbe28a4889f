#include "session/run_session.h"

#include <objbase.h>
#include <windows.h>

#include <memory>
#include <thread>

#include "base/win/windows_clock.h"
#include "capture/fallback_capture.h"
#include "capture/gdi_capture.h"
#include "capture/win/displays.h"
#include "capture/win/duplication_capture.h"
#include "capture/win/gdi_grab.h"
#include "capture/win/windows_cursor_source.h"
#include "clipboard/win/clipboard_bridge.h"
#include "encode/win/h264_encoder.h"
#include "encode/win/jpeg_tile_encoder.h"
#include "encode/win/nv12_converter.h"
#include "indicator/win/session_indicator.h"
#include "input/input_records.h"
#include "input/win/windows_input_platform.h"
#include "session/session_loop.h"

namespace {

class WindowsSystemServices : public SystemServices {
  public:
    int32_t monitorCount() override { return GetSystemMetrics(SM_CMONITORS); }
    int32_t virtualScreenWidth() override { return GetSystemMetrics(SM_CXVIRTUALSCREEN); }
    int32_t virtualScreenHeight() override { return GetSystemMetrics(SM_CYVIRTUALSCREEN); }
    int32_t primaryScreenWidth() override { return GetSystemMetrics(SM_CXSCREEN); }
    int32_t primaryScreenHeight() override { return GetSystemMetrics(SM_CYSCREEN); }
    void setDisplayRequired(bool required) override {
        SetThreadExecutionState(required ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
    }
    void uninitializeCom() override { CoUninitialize(); }
};

class WindowsDisplays : public DisplaySource {
  public:
    bool enumerate(std::vector<DisplayInfo>& displays, std::string& error) override {
        return enumerateDisplays(displays, error);
    }
};

// The Windows parts of one session, built in the order of the members and destroyed in the reverse order: the
// tile workers' description, the indicator, the NV12 converter, the H.264 encoder, the primer's grab, the
// JPEG encoder and the capture.
struct WindowsSessionParts {
    WindowsClock clock;
    WindowsSystemServices system;
    WindowsClipboard clipboard{clock};
    WindowsDisplays displays;
    WindowsInputPlatform inputPlatform;
    SendInputSink inputSink{inputPlatform};
#ifdef TOVA_GDI_CAPTURE
    DuplicationCapture duplication;
    GdiGrab gdiCaptureGrab;  // the GDI capture's; the primer has its own, which must not overwrite a held frame
    WindowsCursorSource cursor;
    GdiCapture gdiCapture{gdiCaptureGrab, locateDisplay, readDisplayBounds, clock, &cursor};
    FallbackCapture capture{duplication, gdiCapture, clock};
#else
    DuplicationCapture capture;
#endif
    JpegTileEncoder jpeg;
    GdiGrab primerGrab;
    H264Encoder h264{clock};
    D3D11Nv12Converter nv12;
    SessionIndicator indicator{clock};
    // Each worker makes its own WIC encoder on its own thread, where it joins COM and leaves it again.
    TileWorkers tileWorkers{tileWorkersFor(std::thread::hardware_concurrency()),
                            [] { return std::make_unique<JpegTileEncoder>(); }};
};

}  // namespace

void runSession(tova::Transport& transport,
                SessionControl& control,
                const std::string& buildLabel,
                std::string desktopLabel,
                bool comInitialized,
                int timeLimitSeconds,
                std::function<void()> onSessionOver) {
    WindowsSessionParts parts;
    SessionArgs args{buildLabel, std::move(desktopLabel), comInitialized, timeLimitSeconds, std::move(onSessionOver)};
    runSession(transport, control, std::move(args), lendSessionPlatform(parts));
}
