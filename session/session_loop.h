#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "capture/capture.h"
#include "capture/display_source.h"
#include "capture/fallback_capture.h"
#include "capture/screen_grab.h"
#include "clipboard/clipboard.h"
#include "encode/tile_encode_pool.h"
#include "encode/tile_encoder.h"
#include "encode/video_encoder.h"
#include "indicator/indicator.h"
#include "input/input_injector.h"
#include "input/input_sink.h"
#include "session/capture_recovery.h"
#include "session/h264_step.h"
#include "session/pointer_reporter.h"
#include "session/session_context.h"
#include "session/session_control.h"
#include "session/stage_times.h"
#include "session/system_services.h"
#include "transport/transport.h"

// What a session runs on, borrowed for the session's life. The loop releases the objects that hold COM
// interfaces (NV12 converter, H.264 encoder, JPEG encoder, capture) before it uninitialises COM at its end;
// their owner destroys them after the session, in the reverse order of their construction.
struct SessionPlatform {
    Clock& clock;
    SystemServices& system;
    Clipboard& clipboard;
    DisplaySource& displays;
    RetryableCapture& capture;
    // The wrapper that falls back to GDI, when `capture` is one: the loop tells the technician which capture
    // serves. Null: the duplication alone.
    const FallbackCapture* fallback = nullptr;
    TileEncoder& jpeg;
    // Whole-display pictures for primers; its own surface, apart from the GDI capture's grab, so that a primer
    // never overwrites the pixels of a held frame.
    ScreenGrab& primerGrab;
    Indicator& indicator;
    InputSink* inputSink = nullptr;  // null: no input injection (the input thread cannot start)
    VideoEncoder* h264 = nullptr;    // null: codec 3 streams JPEG tiles
    Nv12Converter* nv12 = nullptr;   // null: no GPU conversion
    // The threads that encode a frame's tiles beside the loop's own (which uses `jpeg`); null or none: the
    // loop encodes every tile itself. Stopped in the loop's end sequence, before COM is uninitialised.
    const TileWorkers* tileWorkers = nullptr;
};

// The platform lent by the owner of a session's parts: the agent's Windows objects, or a test's fakes.
// `parts` has a member named as each field above, the optional ones included, so that an owner cannot leave
// one out unnoticed; a test that runs without one clears the field in the platform returned. `capture` serves
// the pictures where the owner wraps `parts.capture` in another capture.
template <typename Parts>
SessionPlatform lendSessionPlatform(Parts& parts, RetryableCapture& capture) {
    return SessionPlatform{.clock = parts.clock,
                           .system = parts.system,
                           .clipboard = parts.clipboard,
                           .displays = parts.displays,
                           .capture = capture,
                           .fallback = nullptr,
                           .jpeg = parts.jpeg,
                           .primerGrab = parts.primerGrab,
                           .indicator = parts.indicator,
                           .inputSink = &parts.inputSink,
                           .h264 = &parts.h264,
                           .nv12 = &parts.nv12,
                           .tileWorkers = &parts.tileWorkers};
}

template <typename Parts>
SessionPlatform lendSessionPlatform(Parts& parts, FallbackCapture& capture) {
    SessionPlatform platform = lendSessionPlatform(parts, static_cast<RetryableCapture&>(capture));
    platform.fallback = &capture;
    return platform;
}

template <typename Parts>
SessionPlatform lendSessionPlatform(Parts& parts) {
    return lendSessionPlatform(parts, parts.capture);
}

// One session on the open transport, run on the calling (network) thread: start-up, the loop, and the end
// sequence, which closes the transport and returns after the receive, input and indicator threads ended.
class SessionLoop {
  public:
    SessionLoop(tova::Transport& transport, SessionControl& control, SessionArgs args, const SessionPlatform& platform);
    ~SessionLoop();
    SessionLoop(const SessionLoop&) = delete;
    SessionLoop& operator=(const SessionLoop&) = delete;

    void run();

  private:
    void startUp();
    // One turn; false: leave the loop.
    bool turn();
    bool deadlinePassed();
    [[nodiscard]] bool answerPing();
    void switchDisplayIfAsked();
    void pollLayout();
    void startIndicatorIfAsked();
    // Tells the technician about the windows the input thread found its input cannot reach.
    void reportInputNotices();
    void writeClipboardIfAsked();
    [[nodiscard]] bool readClipboardIfAsked();
    void followPowerRequest(bool streaming);
    void paceToMaxFps();
    // Acquires one frame and acts on it; false: leave the loop. The frame is held for the length of the call.
    [[nodiscard]] bool captureAndSend();
    static bool hasContent(const CapturedFrame& frame);
    // A held frame with content: counted, then sent through the H.264 step or as JPEG tiles.
    void sendContent(const CapturedFrame& frame);
    // Returns once no tile of the frame is being encoded.
    void sendTiles(const CapturedFrame& frame);
    // Tells the technician once per change which capture serves the picture (with a fallback only).
    void reportCaptureKind();
    void finish();
    int64_t layoutSignature();

    SessionArgs args_;
    SessionContext session_;
    SystemServices& system_;
    Clipboard& clipboard_;
    Capture& capture_;
    const FallbackCapture* fallback_;
    TileEncoder& jpeg_;
    ScreenGrab& primerGrab_;
    Indicator& indicator_;
    InputInjector injector_;
    H264Step h264_;
    CaptureRecovery recovery_;  // tells h264_ of each change of the captured surface
    PointerReporter pointer_;
    const TileWorkers* tileWorkers_;
    TileEncodePool tiles_;
    std::thread receiveThread_;
    bool powerHeld_ = false;
    int64_t lastFrameAt_ = 0;  // when the last frame with content was accepted: the pacing base
    int64_t layoutSignature_ = 0;
    int64_t lastLayoutPollAt_ = 0;
    int64_t deadline_ = 0;  // 0: no time limit
    CaptureKind reportedKind_ = CaptureKind::Duplication;
    std::vector<std::string> inputNotices_;  // taken from the injector; kept to reuse its storage
    StageTimes stages_;                      // verbose diagnostics of the JPEG path
};

// Builds the loop for one session and runs it.
void runSession(tova::Transport& transport, SessionControl& control, SessionArgs args, const SessionPlatform& platform);
