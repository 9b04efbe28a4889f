#pragma once

#include <cstdint>

#include "base/clock.h"
#include "capture/capture.h"
#include "capture/display_source.h"
#include "capture/screen_grab.h"
#include "encode/tile_encoder.h"
#include "input/input_injector.h"
#include "session/h264_step.h"
#include "session/session_context.h"
#include "session/system_services.h"

// Keeps the technician's picture alive through what breaks a capture in ordinary use: the primer picture
// grabbed through GDI when a full frame is wanted, rebuilds after a failed acquire (paced and given up after
// 30 s when each rebuilt capture fails again at once), the retry while the capture is down (a "rebuild"
// status, a primer every 2 s, the give-up after 30 s of failures; while the desktop is away, a
// "secure_desktop" status and a cheap retry every 500 ms with no give-up), the stall watch (frames that keep
// coming while nothing is sent: a primer after 3 s, a rebuild after 10 s, counted from the first capture of a
// stream) and the layout refresh with its fallback to the primary display when the captured one has gone.
//
// Owned by the session loop and called from its thread only; everything it is given is borrowed for the
// session. Thresholds are strict: more than 3000 ms means 3001 ms or more.
class CaptureRecovery {
  public:
    CaptureRecovery(SessionContext& session,
                    RetryableCapture& capture,
                    DisplaySource& displays,
                    ScreenGrab& primerGrab,
                    TileEncoder& jpeg,
                    SystemServices& system,
                    InputInjector& injector,
                    H264Step& h264);

    // Start-up: the capture on display 0, opened or not (its error text then already went out as
    // "capture_init"). Reports the layout when it opened.
    void startUp(bool opened);

    // The capture must be rebuilt before the loop captures again.
    bool captureDown() const { return captureFailed_ || !capture_.initialized(); }

    // One reopen attempt while the capture is down. False when the retries have run out (the session ends
    // after the final "rebuild" status went out). Reopens that fail because the desktop is away
    // (desktopUnavailable) do not run the give-up clock.
    [[nodiscard]] bool retry();

    // The acquire reported "needs_rebuild": rebuild now; on failure the retry takes over from the next turn.
    // When the capture rebuilt after the last failure has failed again without a good acquire between, the
    // rebuild waits a little first, and once such failures have lasted more than 30 s it gives up: false, after
    // the final "rebuild" status went out.
    [[nodiscard]] bool accessLost(const std::string& error);

    // Runs after every acquire while streaming, before the result is acted on: a good acquire (a frame or a
    // timeout) ends a run of failed ones, then the stall watch. True when it rebuilt the capture (after ending
    // the lease): the turn ends there.
    [[nodiscard]] bool stallWatch(FrameLease& lease);

    // A turn that captures nothing (no stream): the stall watch starts afresh at the next capture.
    void pauseStallWatch();

    // Sends one GDI picture of the captured display (the primary one while the capture is down) when a primer
    // was asked for; the request is used up either way.
    void primeFrame();

    // Re-reads the displays, moves the capture to the primary display when the captured one has gone (the
    // surface then changed), and reports the layout. While the capture is down it only has the retry look for
    // the captured display.
    void refreshLayout();

    // The picture now comes from another surface (display switch, layout change, rebuild, fallback, another
    // capture serving): the injector targets the captured output, a primer is asked for, and the H.264 encoder
    // is initialised again at the next frame. Everything that notices such a change calls this, and only this.
    void surfaceChanged();

  private:
    void reportLayout(const std::vector<DisplayInfo>& displays);
    void noteAcquire(AcquireResult result);
    void markProgress(int64_t now);
    // While the capture is down: a primer of the primary display when the last one is more than 2 s old.
    void primeWhileDown(int64_t now);
    [[nodiscard]] bool recoverCapture(const char* reason, std::string& error);
    // When the captured display is not among `displays`: moves the capture to the last primary display of the
    // list (else the first) and names it in monitorId. True when the capture moved; the caller reports the
    // layout and the surface change.
    [[nodiscard]] bool followGoneDisplay(const std::vector<DisplayInfo>& displays);
    // While the capture is down, when a check is due: followGoneDisplay on a fresh list, reported when it moved.
    [[nodiscard]] bool fallBackIfDisplayGone();
    void recovered(const char* reason);

    SessionContext& session_;
    RetryableCapture& capture_;
    DisplaySource& displays_;
    ScreenGrab& primerGrab_;  // the primer's own, apart from any grab a GDI capture makes
    TileEncoder& jpeg_;
    SystemServices& system_;
    InputInjector& injector_;
    H264Step& h264_;

    // The retry while the capture is down.
    bool captureFailed_ = false;
    bool captureLossReported_ = false;  // the next successful rebuild sends "capture_recovered"
    bool rebuildReported_ = false;      // the current run of failures has sent its "rebuild" status
    int64_t failingMs_ = 0;             // how long the reopens of the current run have failed, the give-up's clock
    int64_t lastFailureAt_ = 0;         // the last failed reopen that ran the clock; 0: none (or the desktop was away)
    bool waitingForDesktop_ = false;    // the last reopen failed because the desktop is away
    int64_t lastPrimerRetryAt_ = 0;
    // Acquires that failed with every capture rebuilt between them succeeding: since when, and whether the
    // technician was told (the next good acquire then sends "capture_recovered").
    int64_t acquireFailingSince_ = 0;
    bool acquireLossReported_ = false;
    // The retry looks for the captured display in the display list at its first failure and after each
    // layout change while the capture is down, not on every turn: a listing costs as much as a reopen.
    bool goneCheckDue_ = true;
    // The stall watch.
    bool watching_ = false;  // the previous turn captured; false: the next capture marks progress first
    int64_t lastTileCount_ = 0;
    int64_t lastProgressAt_ = 0;
    int64_t lastStallLogAt_ = 0;
    int64_t fullFrameForcedAt_ = 0;  // 0: the current stall has not forced a primer
    int64_t stallRebuildAt_ = 0;     // 0: the current stall has not rebuilt the capture
};
