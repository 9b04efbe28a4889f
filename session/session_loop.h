#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture.h"
#include "capture/screen_grab.h"
#include "clipboard/clipboard.h"
#include "encode/tile_encoder.h"
#include "encode/video_encoder.h"
#include "indicator/indicator.h"
#include "input/input_injector.h"
#include "input/input_sink.h"
#include "session/clock.h"
#include "session/session_control.h"
#include "session/status.h"
#include "session/system_services.h"
#include "transport/transport.h"

class SessionLoop;

// The places where capture recovery, the display layout report and the H.264 path join the loop. The
// defaults are what a session does without them: no layout report, a capture retry that only waits,
// no stall watch, no primer, no H.264 (frames go to the JPEG step). Called on the loop's thread.
class SessionHooks {
  public:
    virtual ~SessionHooks() = default;
    // Start-up, once the capture opened: enumerate the displays and send the layout.
    virtual void announceDisplays(SessionLoop&) {}
    // After a display switch (either way) and a layout change.
    virtual void refreshLayout(SessionLoop&) {}
    // A streaming turn while the capture is down or was never opened.
    virtual void captureRetry(SessionLoop& loop);
    // Right after acquire; true when it rebuilt the capture, which ends the turn.
    virtual bool stallWatch(SessionLoop&, AcquireResult) { return false; }
    // After a timeout or a frame without content.
    virtual void primerStep(SessionLoop&) {}
    // Reopens a lost capture; false leaves the capture failed.
    virtual bool recoverCapture(SessionLoop&, const char* /*reason*/) { return false; }
    // Whether the acquire copies pixels to system memory (false only for the H.264 GPU path).
    virtual bool wantPixels(SessionLoop&) { return true; }
    // A frame with content while codec 3 is selected; false hands it to the JPEG step.
    virtual bool h264Step(SessionLoop&, CapturedFrame&) { return false; }
    // The frame's dirty rectangles cut into at most `limit` tiles inside `bounds`.
    virtual std::vector<Rect> tiles(const CapturedFrame& frame, const Rect& bounds, size_t limit);
};

// What a session runs on. The loop takes ownership of the objects and releases them in a fixed order at
// its end; the references must outlive the session.
struct SessionPlatform {
    Clock* clock = nullptr;
    SystemServices* system = nullptr;
    Clipboard* clipboard = nullptr;
    SessionHooks* hooks = nullptr;
    InputSink* inputSink = nullptr;  // null: no input injection
    std::unique_ptr<Capture> capture;
    std::unique_ptr<TileEncoder> jpeg;
    std::unique_ptr<VideoEncoder> h264;
    std::unique_ptr<Nv12Converter> nv12;
    std::unique_ptr<ScreenGrab> gdi;
    std::unique_ptr<Indicator> indicator;
};

struct SessionArgs {
    std::string buildLabel;
    std::string desktopLabel;
    bool comInitialized = false;
    bool verbose = false;
    int timeLimitSeconds = 0;  // 0 or less: no limit
};

// One session on the open transport, run on the calling (network) thread: start-up, the loop, and the end
// sequence, which closes the transport and returns after the receive, input and indicator threads ended.
class SessionLoop {
  public:
    SessionLoop(tova::Transport& transport, SessionControl& control, SessionArgs args, SessionPlatform platform);
    ~SessionLoop();
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    void run();

    // For the hooks.
    tova::Transport& transport() { return transport_; }
    SessionControl& control() { return control_; }
    Clock& clock() { return *clock_; }
    Capture* capture() { return capture_.get(); }
    InputInjector& injector() { return *injector_; }
    const SessionArgs& args() const { return args_; }
    void sendStatus(StatusFormat format, const std::string& message);
    // The injector's target from the capture's output, when the capture is initialised.
    void targetCapturedOutput();

    // State shared with the hooks.
    std::string error;
    uint32_t frameNumber = 0;
    int64_t tilesSent = 0;
    int64_t bytesSent = 0;
    bool captureFailed = false;
    bool captureLossReported = false;
    bool h264Ready = false;

  private:
    void startUp();
    bool turn();  // false: leave the loop
    void jpegStep(CapturedFrame& frame);
    void finish();
    int64_t layoutSignature();

    tova::Transport& transport_;
    SessionControl& control_;
    SessionArgs args_;
    Clock* clock_;
    SystemServices* system_;
    Clipboard* clipboard_;
    SessionHooks* hooks_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<TileEncoder> jpeg_;
    std::unique_ptr<VideoEncoder> h264_;
    std::unique_ptr<Nv12Converter> nv12_;
    std::unique_ptr<ScreenGrab> gdi_;
    std::unique_ptr<InputInjector> injector_;
    std::unique_ptr<Indicator> indicator_;
    std::thread receiveThread_;
    bool powerHeld_ = false;
    int64_t lastFrameAt_ = 0;
    int64_t layoutSignature_ = 0;
    int64_t lastLayoutPollAt_ = 0;
    int64_t deadline_ = 0;
    bool hasDeadline_ = false;
};

// Builds the loop for one session and runs it.
void runSession(tova::Transport& transport, SessionControl& control, SessionArgs args, SessionPlatform platform);
