// The parts of the session loop that keep the picture alive: the primer, capture rebuilds, the retry
// while the capture is down, the stall watch and the layout refresh with its display fallback.

#include <cstdio>

#include "capture/display_layout.h"
#include "session/display_layout_message.h"
#include "session/primer.h"
#include "base/log_line.h"
#include "session/session_loop.h"

namespace {

constexpr int64_t kPrimerRetryMs = 2000;
constexpr int64_t kGiveUpMs = 30000;
constexpr int64_t kRetrySleepMs = 100;
constexpr int64_t kStallLogMs = 1000;
constexpr int64_t kStallPrimerMs = 3000;
constexpr int64_t kStallRebuildMs = 10000;

}  // namespace

void SessionLoop::announceDisplays() {
    std::vector<DisplayInfo> displays;
    std::string listError;
    if (!displays_ || !displays_->enumerate(displays, listError)) {
        if (args_.verbose)
            logLine("could not enumerate displays: %s\n", listError.c_str());
        return;
    }
    std::string sendError;
    (void)sendDisplayLayout(transport_, displays, capture_->displayIndex(), sendError);
    if (args_.verbose) {
        logLine("displays: %zu\n", displays.size());
        for (const DisplayInfo& d : displays) {
            logLine("  [%u] %s %ux%u at %d,%d %s%u%%\n", d.id, d.name.c_str(), d.width, d.height, d.x, d.y,
                    d.primary ? "primary " : "", d.scalePercent);
        }
    }
}

void SessionLoop::primeFrame() {
    if (!control_.primePending.exchange(false))
        return;
    OutputInfo output;
    if (capture_ && capture_->initialized())
        output = capture_->output();
    if (!capture_ || !capture_->initialized() || output.width == 0 || output.height == 0) {
        // The primary display, as GDI sees it.
        output = OutputInfo{};
        const int32_t width = system_->primaryScreenWidth();
        const int32_t height = system_->primaryScreenHeight();
        if (width <= 0 || height <= 0)
            return;  // the request is used up
        output.width = static_cast<uint32_t>(width);
        output.height = static_cast<uint32_t>(height);
        injector_->setTarget({0, 0, output.width, output.height});
    }
    ++frameNumber_;
    std::string primerError;
    if (gdi_ && jpeg_ &&
        sendGdiPrimer(transport_, *gdi_, *jpeg_, *clock_, output, static_cast<uint8_t>(control_.quality & 0xFF),
                      frameNumber_, args_.verbose, primerError)) {
        ++tilesSent_;
        return;
    }
    if (args_.verbose)
        logLine("primer failed: %s\n", primerError.c_str());
    sendStatus(StatusFormat::Primer, primerError);
}

void SessionLoop::rebuilt(const char* reason) {
    targetCapturedOutput();
    control_.primePending = true;
    h264Ready_ = false;
    firstFailureAt_ = 0;
    if (args_.verbose)
        logLine("recover(%s): rebuilt on desktop %s\n", reason, args_.desktopLabel.c_str());
}

bool SessionLoop::recoverCapture(const char* reason) {
    if (!capture_ || !capture_->reopen(error_)) {
        if (args_.verbose)
            logLine("recover(%s): rebuild failed: %s\n", reason, error_.c_str());
        return false;
    }
    rebuilt(reason);
    return true;
}

bool SessionLoop::captureRetry() {
    if (!capture_ || !capture_->reopen(error_)) {
        // Read after the reopen, which can take a while, so that primers are spaced by the time between them.
        const int64_t now = clock_->nowMs();
        if (args_.verbose)
            logLine("recover(%s): rebuild failed: %s\n", "retry", error_.c_str());
        if (now - lastPrimerRetryAt_ > kPrimerRetryMs) {
            lastPrimerRetryAt_ = now;
            control_.primePending = true;
            primeFrame();
        }
        if (firstFailureAt_ == 0) {
            firstFailureAt_ = now;
            sendStatus(StatusFormat::Rebuild, error_);
            captureLossReported_ = true;
            logLine("capture unavailable, retrying: %s\n", error_.c_str());
            std::fflush(stdout);
            clock_->sleepMs(kRetrySleepMs);
        } else if (now - firstFailureAt_ > kGiveUpMs) {
            sendStatus(StatusFormat::RebuildFatal, error_);
            return false;
        } else {
            clock_->sleepMs(kRetrySleepMs);
        }
        return true;
    }
    rebuilt("retry");
    captureFailed_ = false;
    lastPrimerRetryAt_ = 0;
    if (captureLossReported_) {
        captureLossReported_ = false;
        sendStatus(StatusFormat::CaptureRecovered, {});
        logLine("capture recovered\n");
        std::fflush(stdout);
    }
    return true;
}

bool SessionLoop::stallWatch(AcquireResult result, const CapturedFrame& frame) {
    const int64_t now = clock_->nowMs();
    const bool hasImage = frame.pixels != nullptr || frame.texture != nullptr;
    const bool gotPixels = result == AcquireResult::Ok && !frame.pointerOnly && hasImage;
    if (tilesSent_ == lastTileCount_ && gotPixels) {
        if (args_.verbose && now - lastProgressAt_ > kStallLogMs && now - lastStallLogAt_ > kStallLogMs) {
            lastStallLogAt_ = now;
            logLine("stall: %lld ms with no tile, acquire=%s pointer_only=%d pixels=%d desktop=%s prime_pending=%d\n",
                    static_cast<long long>(now - lastProgressAt_), acquireResultWord(result), frame.pointerOnly ? 1 : 0,
                    hasImage ? 1 : 0, args_.desktopLabel.c_str(), control_.primePending.load() ? 1 : 0);
            std::fflush(stdout);
        }
    } else {
        lastTileCount_ = tilesSent_;
        lastProgressAt_ = now;
        fullFrameForcedAt_ = 0;
        stallRebuildAt_ = 0;
    }
    if (!control_.streaming || !capture_->initialized())
        return false;
    const int64_t elapsed = now - lastProgressAt_;
    if (elapsed > kStallPrimerMs && fullFrameForcedAt_ == 0) {
        fullFrameForcedAt_ = now;
        control_.primePending = true;
        logLine("stall recovery: %lld ms with no tile, forcing a full frame\n", static_cast<long long>(elapsed));
        std::fflush(stdout);
    }
    if (elapsed > kStallRebuildMs && stallRebuildAt_ == 0) {
        stallRebuildAt_ = now;
        logLine("stall recovery: %lld ms with no tile, rebuilding capture\n", static_cast<long long>(elapsed));
        std::fflush(stdout);
        if (result == AcquireResult::Ok)
            capture_->releaseFrame();
        // A successful rebuild has set the injector's target and asked for a primer.
        if (!recoverCapture("stalled"))
            captureFailed_ = true;
        return true;
    }
    return false;
}

void SessionLoop::refreshLayout() {
    if (!capture_ || !capture_->initialized())
        return;
    std::vector<DisplayInfo> displays;
    std::string listError;
    if (!displays_ || !displays_->enumerate(displays, listError)) {
        if (args_.verbose)
            logLine("layout: %s\n", listError.c_str());
        return;
    }
    const uint32_t captured = capture_->displayIndex();
    bool present = false;
    for (const DisplayInfo& d : displays)
        present = present || d.id == captured;
    if (!present) {
        uint32_t fallback = displays.front().id;
        for (const DisplayInfo& d : displays) {
            if (d.primary)
                fallback = d.id;
        }
        if (args_.verbose)
            logLine("captured display %u is gone, falling back to %u\n", captured, fallback);
        std::string switchError;
        if (capture_->switchDisplay(fallback, switchError)) {
            control_.monitorId = fallback;
            control_.primePending = true;
            h264Ready_ = false;
        } else if (args_.verbose) {
            logLine("fallback switch failed: %s\n", switchError.c_str());
        }
    }
    std::string sendError;
    (void)sendDisplayLayout(transport_, displays, capture_->displayIndex(), sendError);
}
