#include "capture/fallback_capture.h"

FallbackCapture::FallbackCapture(RetryableCapture& duplication, Capture& fallback, Clock& clock)
    : duplication_(duplication), fallback_(fallback), clock_(clock) {}

void FallbackCapture::useDuplication() {
    if (kind_ == CaptureKind::Gdi)
        fallback_.close();
    kind_ = CaptureKind::Duplication;
    reason_.clear();
}

bool FallbackCapture::fallBack(const std::string& duplicationError, std::string& error) {
    // The failed duplication stays as it is: the retries reuse what its open set up.
    std::string fallbackError;
    // The fallback opens afresh (a full frame first), also when it already served before.
    fallback_.close();
    if (!fallback_.open(displayIndex_, fallbackError)) {
        kind_ = CaptureKind::Duplication;
        error = duplicationError;
        return false;
    }
    kind_ = CaptureKind::Gdi;
    reason_ = duplicationError;
    lastDuplicationTryAt_ = clock_.nowMs();
    return true;
}

bool FallbackCapture::open(uint32_t displayIndex, std::string& error) {
    displayIndex_ = displayIndex;
    std::string duplicationError;
    if (duplication_.open(displayIndex, duplicationError)) {
        useDuplication();
        return true;
    }
    return fallBack(duplicationError, error);
}

bool FallbackCapture::reopen(std::string& error) {
    std::string duplicationError;
    bool opened = false;
    if (kind_ == CaptureKind::Duplication) {
        opened = duplication_.reopen(duplicationError);
    } else {
        // A reopen follows a change of the display (or a failed grab): the duplication opens afresh, not
        // through what an earlier failed open kept.
        duplication_.close();
        opened = duplication_.open(displayIndex_, duplicationError);
    }
    if (opened) {
        useDuplication();
        return true;
    }
    return fallBack(duplicationError, error);
}

bool FallbackCapture::retryOpen(uint32_t displayIndex, std::string& error) {
    displayIndex_ = displayIndex;
    std::string duplicationError;
    if (duplication_.retryOpen(displayIndex, duplicationError)) {
        useDuplication();
        return true;
    }
    return fallBack(duplicationError, error);
}

AcquireResult FallbackCapture::acquireFrame(int timeoutMs, bool wantPixels, CapturedFrame& frame, std::string& error) {
    if (kind_ == CaptureKind::Gdi && clock_.nowMs() - lastDuplicationTryAt_ >= kRetryDuplicationMs) {
        releaseFrameOf(fallback_);
        std::string duplicationError;
        if (duplication_.retryOpen(displayIndex_, duplicationError))
            useDuplication();
        else
            reason_ = duplicationError;
        // Read after the attempt, which can take a while, so that attempts are spaced by the time between them.
        lastDuplicationTryAt_ = clock_.nowMs();
    }
    return acquireFrameOf(active(), timeoutMs, wantPixels, frame, error);
}

bool FallbackCapture::switchDisplay(uint32_t displayIndex, std::string& error) {
    if (active().switchDisplay(displayIndex, error)) {
        displayIndex_ = displayIndex;
        return true;
    }
    if (kind_ == CaptureKind::Duplication && !duplication_.initialized()) {
        // The duplication serves no display (neither the new one nor the old): the fallback is tried on the
        // display asked for, as open does. A session where only the fallback works, whose display was
        // unplugged, moves to another display this way.
        const uint32_t previous = displayIndex_;
        displayIndex_ = displayIndex;
        const std::string duplicationError = error;
        if (fallBack(duplicationError, error))
            return true;
        displayIndex_ = previous;
        return false;
    }
    displayIndex_ = active().displayIndex();
    return false;
}

void FallbackCapture::close() {
    duplication_.close();
    fallback_.close();
}
