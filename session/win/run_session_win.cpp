#include "session/run_session.h"

#include <objbase.h>
#include <windows.h>

#include <memory>

#include "session/session_loop.h"
#include "session/win/windows_clock.h"

namespace {

class WindowsSystemServices : public SystemServices {
  public:
    int32_t monitorCount() override { return GetSystemMetrics(SM_CMONITORS); }
    int32_t virtualScreenWidth() override { return GetSystemMetrics(SM_CXVIRTUALSCREEN); }
    int32_t virtualScreenHeight() override { return GetSystemMetrics(SM_CYVIRTUALSCREEN); }
    void setDisplayRequired(bool required) override {
        SetThreadExecutionState(required ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
    }
    void uninitializeCom() override { CoUninitialize(); }
};

// The parts of a session whose Windows implementations are not in this build yet. Each reports that it
// cannot start, so the technician gets the matching status and the session runs on without it.
class UnavailableCapture : public Capture {
  public:
    bool open(uint32_t, std::string& error) override {
        error = "desktop duplication capture is not available in this build";
        return false;
    }
    bool initialized() const override { return false; }
    uint32_t displayIndex() const override { return 0; }
    OutputInfo output() const override { return {}; }
    AcquireResult acquire(int, bool, CapturedFrame&, std::string& error) override {
        error = "no capture";
        return AcquireResult::NeedsRebuild;
    }
    void releaseFrame() override {}
    bool switchDisplay(uint32_t, std::string& error) override {
        error = "desktop duplication capture is not available in this build";
        return false;
    }
    void close() override {}
};

class UnavailableTileEncoder : public TileEncoder {
  public:
    bool init(std::string& error) override {
        error = "the JPEG tile encoder is not available in this build";
        return false;
    }
    bool encode(const uint8_t*, uint32_t, uint32_t, const Rect&, int, uint8_t, EncodedTile&, std::string& error)
        override {
        error = "the JPEG tile encoder is not available in this build";
        return false;
    }
};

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

    SessionPlatform platform;
    platform.clock = &clock;
    platform.system = &system;
    platform.clipboard = &clipboard;
    platform.hooks = &hooks;
    platform.inputSink = nullptr;  // no injection yet: the injector reports that it cannot start
    platform.capture = std::make_unique<UnavailableCapture>();
    platform.jpeg = std::make_unique<UnavailableTileEncoder>();
    platform.indicator = std::make_unique<UnavailableIndicator>();

    SessionArgs args{buildLabel, std::move(desktopLabel), comInitialized, verbose, timeLimitSeconds};
    runSession(transport, control, std::move(args), std::move(platform));
}
