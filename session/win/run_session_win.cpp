#include "session/run_session.h"

#include <objbase.h>
#include <windows.h>

#include <memory>

#include "capture/win/displays.h"
#include "capture/win/duplication_capture.h"
#include "capture/win/gdi_grab.h"
#include "encode/win/jpeg_tile_encoder.h"
#include "session/session_loop.h"
#include "session/win/windows_clock.h"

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

// The parts of a session whose Windows implementations are not in this build yet. Each reports that it
// cannot start, so the technician gets the matching status and the session runs on without it.
class UnavailableIndicator : public Indicator {
  public:
    bool start(const std::string&, std::string& error) override {
        error = "the session indicator is not available in this build";
        return false;
    }
    void markDisconnected() override {}
    void waitForExit() override {}
    bool everShown() const override { return false; }
};

class UnavailableClipboard : public Clipboard {
  public:
    bool read(std::string&, std::string& error) override {
        error = "clipboard access is not available in this build";
        return false;
    }
    bool write(const std::string&, std::string& error) override {
        error = "clipboard access is not available in this build";
        return false;
    }
};

}  // namespace

void runSession(tova::Transport& transport,
                SessionControl& control,
                const std::string& buildLabel,
                std::string desktopLabel,
                bool comInitialized,
                bool verbose,
                int timeLimitSeconds) {
    WindowsClock clock;
    WindowsSystemServices system;
    UnavailableClipboard clipboard;
    SessionHooks hooks;
    WindowsDisplays displays;

    SessionPlatform platform;
    platform.clock = &clock;
    platform.system = &system;
    platform.clipboard = &clipboard;
    platform.hooks = &hooks;
    platform.displays = &displays;
    platform.inputSink = nullptr;  // no injection yet: the injector reports that it cannot start
    platform.capture = std::make_unique<DuplicationCapture>();
    platform.jpeg = std::make_unique<JpegTileEncoder>();
    platform.gdi = std::make_unique<GdiGrab>();
    platform.indicator = std::make_unique<UnavailableIndicator>();

    SessionArgs args{buildLabel, std::move(desktopLabel), comInitialized, verbose, timeLimitSeconds};
    runSession(transport, control, std::move(args), std::move(platform));
}
