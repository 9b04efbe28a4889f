#pragma once

#include <cstdint>
#include <string>

#include "base/clock.h"
#include "capture/capture.h"

// Desktop duplication with a GDI capture behind it: when the duplication cannot be opened (in open or reopen)
// the same display is captured through the fallback, and the duplication is tried again from acquire every
// kRetryDuplicationMs through its retryOpen (which reuses what the failed open set up: a fresh open every 2 s
// would cost some 14% of a core under Wine); the moment it opens it serves the picture again, starting with a
// full frame. A failed attempt leaves the duplication as its open left it, for the next retry; close, reopen
// and switchDisplay free it. A switch that leaves the duplication on no display at all tries the fallback on
// the new display.
//
// Both captures and the clock are borrowed for the wrapper's life; all of them are used on the session
// loop's thread only. Errors are the duplication's: when both captures fail, `error` is the duplication's
// text, so that the caller reports and retries exactly as it does without a fallback.
// Which capture serves the picture of a FallbackCapture.
enum class CaptureKind {
    Duplication,  // DXGI desktop duplication
    Gdi,          // GDI grabs compared with each other (the fallback where duplication cannot be opened)
};

class FallbackCapture : public RetryableCapture {
  public:
    static constexpr int64_t kRetryDuplicationMs = 2000;

    FallbackCapture(RetryableCapture& duplication, Capture& fallback, Clock& clock);
    FallbackCapture(const FallbackCapture&) = delete;
    FallbackCapture& operator=(const FallbackCapture&) = delete;

    [[nodiscard]] bool open(uint32_t displayIndex, std::string& error) override;
    [[nodiscard]] bool reopen(std::string& error) override;
    // The duplication's retryOpen (cheap after a failed open), else the fallback on the same display.
    [[nodiscard]] bool retryOpen(uint32_t displayIndex, std::string& error) override;
    // The duplication's: failures report the duplication's error text.
    int32_t openFailure() const override { return duplication_.openFailure(); }
    bool initialized() const override { return active().initialized(); }
    uint32_t displayIndex() const override { return displayIndex_; }
    OutputInfo output() const override { return active().output(); }
    [[nodiscard]] bool switchDisplay(uint32_t displayIndex, std::string& error) override;
    void close() override;
    GpuDevice gpuDevice() const override { return active().gpuDevice(); }
    // The serving capture's: another object after each change of capture.
    const PointerState* pointer() const override { return active().pointer(); }

    // Which capture serves the picture now; it may change in open, reopen, retryOpen, switchDisplay and acquire.
    CaptureKind activeKind() const { return kind_; }
    // While activeKind() is Gdi: the duplication's error text that made the capture fall back. Else empty.
    std::string fallbackReason() const { return kind_ == CaptureKind::Gdi ? reason_ : std::string(); }

  protected:
    // While the fallback serves, first tries the duplication when its retry is due.
    AcquireResult acquireFrame(int timeoutMs, bool wantPixels, CapturedFrame& frame, std::string& error) override;
    void releaseFrame() override { releaseFrameOf(active()); }

  private:
    Capture& active() const { return kind_ == CaptureKind::Gdi ? fallback_ : duplication_; }
    // The duplication failed with `duplicationError`: opens the fallback on the same display.
    bool fallBack(const std::string& duplicationError, std::string& error);
    void useDuplication();

    RetryableCapture& duplication_;
    Capture& fallback_;
    Clock& clock_;
    CaptureKind kind_ = CaptureKind::Duplication;
    std::string reason_;
    uint32_t displayIndex_ = 0;
    int64_t lastDuplicationTryAt_ = 0;
};
