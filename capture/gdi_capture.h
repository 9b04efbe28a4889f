#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "capture/capture.h"
#include "capture/cursor_source.h"
#include "capture/frame_diff.h"
#include "capture/screen_grab.h"

// Describes display `index` for a GDI grab: its position and size in virtual-desktop pixels and its device
// name (OutputInfo::outputName). False with an error text when there is no such display.
using OutputLocator = std::function<bool(uint32_t index, OutputInfo& output, std::string& error)>;

// The present bounds, in virtual-desktop pixels, of the display `output` describes (found by its device name;
// the primary display when the name is empty). Cheap enough to call every second. False with an error text
// when the display cannot be found.
using BoundsReader = std::function<bool(const OutputInfo& output, Rect& bounds, std::string& error)>;

// A capture of one display through whole-display GDI grabs: each grab is compared with the previous one
// (FrameDiff) and a frame reports the changed cells as its dirty list. The first frame after open, reopen
// and switchDisplay is a full frame. Frames carry pixels in system memory and never a texture. Open (and so
// reopen and switchDisplay) makes one grab and fails with its text when the display cannot be grabbed. The
// grabs are GrabUse::Stream ones (without layered windows).
//
// acquire waits up to its timeout for the screen to change; an unchanged screen gives Timeout. Grabs are
// paced by the clock: back to back while the screen changes, and, while it stays the same, further and
// further apart up to kIdleGrabMaxMs, because a whole-display BitBlt costs milliseconds (tens on some
// systems). The locator describes the display at open, reopen and switchDisplay only (it may enumerate the
// DXGI outputs, which costs a tenth of a second of CPU under Wine), and the bounds reader gives the baseline
// then; every kRecheckMs the bounds are read again, and a change of the display's position or size gives
// NeedsRebuild, as does a failed grab or bounds read (a locked or switched desktop, a display gone), so that the
// caller reopens.
//
// With a cursor source the capture also follows the pointer, which the grabs leave out: acquire reads it at its
// start and every kPointerPollMs while it waits, and a pointer that moved, changed its shape, appeared or left
// the display while the screen stayed the same gives Ok with a pointerOnly frame (no pixels), as desktop
// duplication does. The cursor's picture is read only when its handle changes.
//
// The grab, the locator, the bounds reader, the clock and the cursor source are borrowed for the capture's
// life; the session loop's thread calls everything. A frame's pixels are borrowed while the lease of its
// acquire lives.
class GdiCapture : public Capture {
  public:
    static constexpr int64_t kIdleGrabMinMs = 40;
    static constexpr int64_t kIdleGrabMaxMs = 400;
    static constexpr int64_t kRecheckMs = 1000;
    // How often a waiting acquire looks at the pointer: a frame at 60 frames a second.
    static constexpr int64_t kPointerPollMs = 16;

    GdiCapture(ScreenGrab& grab,
               OutputLocator locate,
               BoundsReader readBounds,
               Clock& clock,
               CursorSource* cursor = nullptr);

    [[nodiscard]] bool open(uint32_t displayIndex, std::string& error) override;
    [[nodiscard]] bool reopen(std::string& error) override;
    bool initialized() const override { return open_; }
    uint32_t displayIndex() const override { return displayIndex_; }
    OutputInfo output() const override { return output_; }
    // On failure the capture stays on its display.
    [[nodiscard]] bool switchDisplay(uint32_t displayIndex, std::string& error) override;
    void close() override;
    // Null without a cursor source.
    const PointerState* pointer() const override { return cursor_ ? &pointer_ : nullptr; }

    // Grabs made since construction (diagnostics and tests).
    uint64_t grabCount() const { return grabs_; }

  protected:
    AcquireResult acquireFrame(int timeoutMs, bool wantPixels, CapturedFrame& frame, std::string& error) override;
    // A frame's pixels are the grab's surface, which stays until the next grab: nothing to give back.
    void releaseFrame() override {}

  private:
    // True when the frame is ready; false with `result` set otherwise.
    bool grabOnce(CapturedFrame& frame, AcquireResult& result, std::string& error);
    // Reads the pointer into pointer_; true when what the technician would see of it changed.
    bool pollPointer();
    // Sleeps until `until`, looking at the pointer every kPointerPollMs; true as soon as it changed.
    bool waitWatchingPointer(int64_t until);
    AcquireResult pointerOnlyFrame(CapturedFrame& frame) const;
    void forgetPointer();

    ScreenGrab& grab_;
    OutputLocator locate_;
    BoundsReader readBounds_;
    Clock& clock_;
    CursorSource* cursor_;
    FrameDiff diff_;
    OutputInfo output_;
    Rect bounds_;  // as the bounds reader saw the display at open
    uint32_t displayIndex_ = 0;
    bool open_ = false;
    bool fullFrame_ = true;
    std::vector<uint8_t> previous_;  // the last grab, width * 4 bytes a row
    int64_t nextGrabAt_ = 0;
    int64_t idleInterval_ = kIdleGrabMinMs;
    int64_t lastRecheckAt_ = 0;
    uint64_t grabs_ = 0;
    PointerState pointer_;
    uint64_t shapeCursor_ = 0;  // the cursor whose picture pointer_.shape holds; 0: none read yet
    uint64_t nextShapeSerial_ = 1;
    int64_t grabUs_ = 0;  // spent in the current acquire, for the frame's diagnostics
    int64_t diffUs_ = 0;
};
