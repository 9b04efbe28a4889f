#include "session/capture_recovery.h"

#include <cstdio>
#include <vector>

#include "base/log_line.h"
#include "session/display_layout_message.h"
#include "session/primer.h"

namespace {

constexpr int64_t kPrimerRetryMs = 2000;
constexpr int64_t kGiveUpMs = 30000;
constexpr int64_t kRetrySleepMs = 100;
// While the desktop is away (a secure desktop, a session away) a retry costs only a DuplicateOutput call, and
// half a second is soon enough for the picture to come back when the user is back.
constexpr int64_t kDesktopRetrySleepMs = 500;
constexpr int64_t kStallLogMs = 1000;
constexpr int64_t kStallPrimerMs = 3000;
constexpr int64_t kStallRebuildMs = 10000;

// Where the capture goes when its display has gone: the last primary display of the list, else the first.
uint32_t fallbackDisplay(const std::vector<DisplayInfo>& displays) {
    uint32_t fallback = displays.front().id;
    for (const DisplayInfo& d : displays) {
        if (d.primary)
            fallback = d.id;
    }
    return fallback;
}

bool listed(const std::vector<DisplayInfo>& displays, uint32_t id) {
    for (const DisplayInfo& d : displays) {
        if (d.id == id)
            return true;
    }
    return false;
}

}  // namespace

CaptureRecovery::CaptureRecovery(SessionContext& session,
                                 Capture& capture,
                                 DisplaySource& displays,
                                 ScreenGrab& gdi,
                                 TileEncoder& jpeg,
                                 SystemServices& system,
                                 InputInjector& injector)
    : session_(session),
      capture_(capture),
      displays_(displays),
      gdi_(gdi),
      jpeg_(jpeg),
      system_(system),
      injector_(injector) {}

void CaptureRecovery::startUp(bool opened) {
    if (!opened) {
        captureFailed_ = true;
        captureLossReported_ = true;
        return;
    }
    const bool verbose = session_.args.verbose;
    std::vector<DisplayInfo> displays;
    std::string listError;
    if (!displays_.enumerate(displays, listError)) {
        if (verbose)
            logLine("could not enumerate displays: %s\n", listError.c_str());
        return;
    }
    reportLayout(displays);
    if (verbose) {
        logLine("displays: %zu\n", displays.size());
        for (const DisplayInfo& d : displays) {
            logLine("  [%u] %s %ux%u at %d,%d %s%u%%\n", d.id, d.name.c_str(), d.width, d.height, d.x, d.y,
                    d.primary ? "primary " : "", d.scalePercent);
        }
    }
}

void CaptureRecovery::reportLayout(const std::vector<DisplayInfo>& displays) {
    std::string sendError;
    (void)sendDisplayLayout(session_.transport, displays, capture_.displayIndex(), sendError);
}

void CaptureRecovery::pictureMoved() {
    if (capture_.initialized()) {
        const OutputInfo output = capture_.output();
        injector_.setTarget({output.left, output.top, output.width, output.height});
    }
    session_.control.primePending = true;
    session_.h264Ready = false;
}

void CaptureRecovery::primeFrame() {
    SessionControl& control = session_.control;
    if (!control.primePending.exchange(false))
        return;
    OutputInfo output;
    if (capture_.initialized())
        output = capture_.output();
    if (!capture_.initialized() || output.width == 0 || output.height == 0) {
        // The primary display, as GDI sees it.
        output = OutputInfo{};
        const int32_t width = system_.primaryScreenWidth();
        const int32_t height = system_.primaryScreenHeight();
        if (width <= 0 || height <= 0)
            return;  // the request is used up
        output.width = static_cast<uint32_t>(width);
        output.height = static_cast<uint32_t>(height);
        injector_.setTarget({0, 0, output.width, output.height});
    }
    StreamCounters& counters = session_.counters;
    ++counters.frameNumber;
    std::string primerError;
    if (sendGdiPrimer(session_.transport, gdi_, jpeg_, session_.clock, output,
                      static_cast<uint8_t>(control.quality & 0xFF), counters.frameNumber, session_.args.verbose,
                      primerError)) {
        ++counters.tilesSent;
        return;
    }
    if (session_.args.verbose)
        logLine("primer failed: %s\n", primerError.c_str());
    // While the desktop is away the grab fails there too; the technician already knows why there is no picture.
    if (!waitingForDesktop_)
        session_.sendStatus(StatusFormat::Primer, primerError);
}

void CaptureRecovery::recovered(const char* reason) {
    pictureMoved();
    rebuildReported_ = false;
    failingMs_ = 0;
    lastFailureAt_ = 0;
    if (session_.args.verbose)
        logLine("recover(%s): rebuilt on desktop %s\n", reason, session_.args.desktopLabel.c_str());
}

bool CaptureRecovery::recoverCapture(const char* reason, std::string& error) {
    if (!capture_.reopen(error)) {
        if (session_.args.verbose)
            logLine("recover(%s): rebuild failed: %s\n", reason, error.c_str());
        return false;
    }
    recovered(reason);
    return true;
}

bool CaptureRecovery::accessLost(const std::string& error) {
    if (session_.args.verbose)
        logLine("rebuild: %s\n", error.c_str());
    const int64_t now = session_.clock.nowMs();
    if (acquireFailingSince_ == 0) {
        acquireFailingSince_ = now;
    } else {
        // The capture rebuilt after the last failure failed again before it delivered anything: a rebuild that
        // does not help, paced and bounded like the retry.
        if (now - acquireFailingSince_ > kGiveUpMs) {
            session_.sendStatus(StatusFormat::RebuildFatal, error);
            return false;
        }
        if (!captureLossReported_) {
            captureLossReported_ = true;
            acquireLossReported_ = true;
            session_.sendStatus(StatusFormat::Rebuild, error);
            logLine("capture unavailable, retrying: %s\n", error.c_str());
            std::fflush(stdout);
        }
        session_.clock.sleepMs(kRetrySleepMs);
    }
    std::string rebuildError;
    if (!recoverCapture("access lost", rebuildError))
        captureFailed_ = true;
    return true;
}

void CaptureRecovery::noteAcquire(AcquireResult result) {
    if (result != AcquireResult::Ok && result != AcquireResult::Timeout)
        return;
    acquireFailingSince_ = 0;
    if (!acquireLossReported_)
        return;
    acquireLossReported_ = false;
    if (captureLossReported_) {
        captureLossReported_ = false;
        session_.sendStatus(StatusFormat::CaptureRecovered, {});
        logLine("capture recovered\n");
        std::fflush(stdout);
    }
}

bool CaptureRecovery::fallBackIfDisplayGone() {
    if (!goneCheckDue_)
        return false;
    goneCheckDue_ = false;
    std::vector<DisplayInfo> displays;
    std::string listError;
    if (!displays_.enumerate(displays, listError) || listed(displays, capture_.displayIndex()))
        return false;
    const uint32_t gone = capture_.displayIndex();
    const uint32_t fallback = fallbackDisplay(displays);
    if (session_.args.verbose)
        logLine("captured display %u is gone, falling back to %u\n", gone, fallback);
    std::string switchError;
    if (!capture_.switchDisplay(fallback, switchError)) {
        if (session_.args.verbose)
            logLine("fallback switch failed: %s\n", switchError.c_str());
        return false;
    }
    session_.control.monitorId = fallback;
    reportLayout(displays);
    return true;
}

bool CaptureRecovery::retry() {
    watching_ = false;
    std::string error;
    // While the desktop is away only the duplication is asked for again, on what the failed open kept.
    const bool reopened =
        waitingForDesktop_ ? capture_.retryOpen(capture_.displayIndex(), error) : capture_.reopen(error);
    // Read before the display check, whose switch would leave its own.
    const int32_t failure = reopened ? 0 : capture_.openFailure();
    if (reopened || fallBackIfDisplayGone()) {
        recovered("retry");
        captureFailed_ = false;
        lastPrimerRetryAt_ = 0;
        goneCheckDue_ = true;
        waitingForDesktop_ = false;
        acquireFailingSince_ = 0;
        acquireLossReported_ = false;
        if (captureLossReported_) {
            captureLossReported_ = false;
            session_.sendStatus(StatusFormat::CaptureRecovered, {});
            logLine("capture recovered\n");
            std::fflush(stdout);
        }
        return true;
    }
    // Read after the reopen, which can take a while, so that primers are spaced by the time between them.
    const int64_t now = session_.clock.nowMs();
    if (session_.args.verbose)
        logLine("recover(%s): rebuild failed: %s\n", "retry", error.c_str());
    if (desktopUnavailable(failure)) {
        // A UAC prompt, the lock screen or a session away ends when the user is back, which may take minutes:
        // the give-up clock stands still meanwhile, and starts afresh at the next ordinary failure.
        lastFailureAt_ = 0;
        if (!waitingForDesktop_) {
            waitingForDesktop_ = true;
            captureLossReported_ = true;
            session_.sendStatus(StatusFormat::SecureDesktop, error);
            logLine("capture: the desktop is not available, waiting for it: %s\n", error.c_str());
            std::fflush(stdout);
        }
        primeWhileDown(now);
        session_.clock.sleepMs(kDesktopRetrySleepMs);
        return true;
    }
    waitingForDesktop_ = false;
    primeWhileDown(now);
    if (lastFailureAt_ != 0)
        failingMs_ += now - lastFailureAt_;
    lastFailureAt_ = now;
    if (!rebuildReported_) {
        rebuildReported_ = true;
        session_.sendStatus(StatusFormat::Rebuild, error);
        captureLossReported_ = true;
        logLine("capture unavailable, retrying: %s\n", error.c_str());
        std::fflush(stdout);
    } else if (failingMs_ > kGiveUpMs) {
        session_.sendStatus(StatusFormat::RebuildFatal, error);
        return false;
    }
    session_.clock.sleepMs(kRetrySleepMs);
    return true;
}

void CaptureRecovery::primeWhileDown(int64_t now) {
    if (now - lastPrimerRetryAt_ <= kPrimerRetryMs)
        return;
    lastPrimerRetryAt_ = now;
    session_.control.primePending = true;
    primeFrame();
}

void CaptureRecovery::pauseStallWatch() {
    watching_ = false;
}

bool CaptureRecovery::stallWatch(AcquireResult result, const CapturedFrame& frame) {
    noteAcquire(result);
    const int64_t now = session_.clock.nowMs();
    if (!watching_) {
        // The first capture after turns that captured nothing (no stream, the capture down): a stall can only
        // begin now, not at the last mark before the pause.
        watching_ = true;
        markProgress(now);
    }
    const int64_t tilesSent = session_.counters.tilesSent;
    const bool hasImage = frame.pixels != nullptr || frame.texture != nullptr;
    const bool gotPixels = result == AcquireResult::Ok && !frame.pointerOnly && hasImage;
    if (tilesSent == lastTileCount_ && gotPixels) {
        if (session_.args.verbose && now - lastProgressAt_ > kStallLogMs && now - lastStallLogAt_ > kStallLogMs) {
            lastStallLogAt_ = now;
            logLine("stall: %lld ms with no tile, acquire=%s pointer_only=%d pixels=%d desktop=%s prime_pending=%d\n",
                    static_cast<long long>(now - lastProgressAt_), acquireResultWord(result), frame.pointerOnly ? 1 : 0,
                    hasImage ? 1 : 0, session_.args.desktopLabel.c_str(), session_.control.primePending.load() ? 1 : 0);
            std::fflush(stdout);
        }
    } else {
        markProgress(now);
    }
    if (!session_.control.streaming || !capture_.initialized())
        return false;
    const int64_t elapsed = now - lastProgressAt_;
    if (elapsed > kStallPrimerMs && fullFrameForcedAt_ == 0) {
        fullFrameForcedAt_ = now;
        session_.control.primePending = true;
        logLine("stall recovery: %lld ms with no tile, forcing a full frame\n", static_cast<long long>(elapsed));
        std::fflush(stdout);
    }
    if (elapsed > kStallRebuildMs && stallRebuildAt_ == 0) {
        stallRebuildAt_ = now;
        logLine("stall recovery: %lld ms with no tile, rebuilding capture\n", static_cast<long long>(elapsed));
        std::fflush(stdout);
        if (result == AcquireResult::Ok)
            capture_.releaseFrame();
        // A successful rebuild has set the injector's target and asked for a primer.
        std::string rebuildError;
        if (!recoverCapture("stalled", rebuildError))
            captureFailed_ = true;
        return true;
    }
    return false;
}

void CaptureRecovery::markProgress(int64_t now) {
    lastTileCount_ = session_.counters.tilesSent;
    lastProgressAt_ = now;
    fullFrameForcedAt_ = 0;
    stallRebuildAt_ = 0;
}

void CaptureRecovery::refreshLayout() {
    if (!capture_.initialized()) {
        goneCheckDue_ = true;
        return;
    }
    const bool verbose = session_.args.verbose;
    std::vector<DisplayInfo> displays;
    std::string listError;
    if (!displays_.enumerate(displays, listError)) {
        if (verbose)
            logLine("layout: %s\n", listError.c_str());
        return;
    }
    const uint32_t captured = capture_.displayIndex();
    if (!listed(displays, captured)) {
        const uint32_t fallback = fallbackDisplay(displays);
        if (verbose)
            logLine("captured display %u is gone, falling back to %u\n", captured, fallback);
        std::string switchError;
        if (capture_.switchDisplay(fallback, switchError)) {
            session_.control.monitorId = fallback;
            // Not every caller moves the picture after this (a failed switch does not): it moves here.
            pictureMoved();
        } else if (verbose) {
            logLine("fallback switch failed: %s\n", switchError.c_str());
        }
    }
    reportLayout(displays);
}
