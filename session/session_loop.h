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
#include "base/clock.h"
#include "capture/display_source.h"
#include "session/session_control.h"
#include "session/status.h"
#include "session/system_services.h"
#include "transport/transport.h"

class SessionLoop;

// The places where the H.264 path joins the loop. The defaults are a session without it: pixels are always
// copied and every frame goes to the JPEG step. Called on the loop's thread.
class SessionHooks {
  public:
    virtual ~SessionHooks() = default;
    // Whether the acquire copies pixels to system memory (false only for the H.264 GPU path).
    virtual bool wantPixels(SessionLoop&) { return true; }
    // A frame with content while codec 3 is selected; false hands it to the JPEG step.
    virtual bool h264Step(SessionLoop&, CapturedFrame&) { return false; }
};

// What a session runs on. The loop takes ownership of the objects and releases them in a fixed order at
// its end; the references must outlive the session.
struct SessionPlatform {
    Clock* clock = nullptr;
    SystemServices* system = nullptr;
    Clipboard* clipboard = nullptr;
    SessionHooks* hooks = nullptr;
    DisplaySource* displays = nullptr;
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

  private:
    void sendStatus(StatusFormat format, const std::string& message);
    // The injector's target from the capture's output, when the capture is initialised.
    void targetCapturedOutput();
    void startUp();
    bool turn();  // false: leave the loop
    void jpegStep(CapturedFrame& frame);
    void finish();
    int64_t layoutSignature();

    // Capture recovery (capture_recovery.cpp).
    void announceDisplays();
    // Sends one GDI picture of the captured (or the primary) display when a primer was asked for.
    void primeFrame();
    [[nodiscard]] bool recoverCapture(const char* reason);
    void rebuilt(const char* reason);
    // One reopen attempt while the capture is down; false when the retries have run out.
    [[nodiscard]] bool captureRetry();
    // True when it rebuilt the capture, which ends the turn.
    bool stallWatch(AcquireResult result, const CapturedFrame& frame);
    // Re-reads the displays, falls back to the primary one when the captured one has gone, reports the layout.
    void refreshLayout();

    tova::Transport& transport_;
    SessionControl& control_;
    SessionArgs args_;
    Clock* clock_;
    SystemServices* system_;
    Clipboard* clipboard_;
    SessionHooks* hooks_;
    DisplaySource* displays_;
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
    std::string error_;  // the last failing capture or encoder operation's text
    uint32_t frameNumber_ = 0;
    int64_t tilesSent_ = 0;
    int64_t bytesSent_ = 0;
    bool captureFailed_ = false;
    bool captureLossReported_ = false;
    bool h264Ready_ = false;
    int64_t firstFailureAt_ = 0;  // 0: no failed rebuild in the current run
    int64_t lastPrimerRetryAt_ = 0;
    int64_t lastTileCount_ = 0;
    int64_t lastProgressAt_ = 0;
    int64_t lastStallLogAt_ = 0;
    int64_t fullFrameForcedAt_ = 0;  // 0: the current stall has not forced a primer
    int64_t stallRebuildAt_ = 0;     // 0: the current stall has not rebuilt the capture
};

// Builds the loop for one session and runs it.
void runSession(tova::Transport& transport, SessionControl& control, SessionArgs args, SessionPlatform platform);
