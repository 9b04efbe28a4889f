#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/gpu_device.h"
#include "base/rect.h"
#include "capture/pointer_shape.h"
#include "capture/rotation.h"

// The output (display) a capture is on, in virtual-desktop pixels.
struct OutputInfo {
    int32_t left = 0;
    int32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::string adapterName;  // UTF-8; empty when the adapter has no name
    uint64_t adapterLuid = 0;
    std::wstring outputName;          // the output's device name, e.g. \\.\DISPLAY1 (the GDI grab opens it)
    bool attached = false;            // the output is attached to the desktop
    uint64_t adapterVideoMemory = 0;  // the adapter's dedicated video memory in bytes
};

// A moved area of a frame: the pixels at `source` now sit at `destination` (same size).
struct MoveRect {
    Rect source;
    Rect destination;
    friend bool operator==(const MoveRect&, const MoveRect&) = default;
};

enum class AcquireResult {
    Ok,
    Timeout,       // no new frame within the wait
    NeedsRebuild,  // the duplication was lost (desktop switch, mode change, driver reset, any failure): reopen
    Fatal,         // the capture is not open
};

// The word for `result` in diagnostics: "ok", "timeout", "needs_rebuild" or "fatal".
inline const char* acquireResultWord(AcquireResult result) {
    switch (result) {
        case AcquireResult::Ok:
            return "ok";
        case AcquireResult::Timeout:
            return "timeout";
        case AcquireResult::NeedsRebuild:
            return "needs_rebuild";
        case AcquireResult::Fatal:
            return "fatal";
    }
    return "fatal";
}

// A frame as the capture delivered it. Pixels and texture are borrowed from the capture while the frame is held.
struct CapturedFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    const uint8_t* pixels = nullptr;  // 32-bit BGRA rows, or null when not asked for
    uint32_t stride = 0;
    void* texture = nullptr;  // the frame's ID3D11Texture2D on the capture's device, when the capture has one
    // How the texture must be turned to show the desktop. Pixels, sizes and rectangles are already in desktop
    // orientation; only the texture stays in the display's native orientation.
    Rotation textureRotation = Rotation::Identity;
    bool fullFrame = false;  // the whole output is dirty
    bool pointerOnly = false;
    std::vector<Rect> dirty;
    std::vector<MoveRect> moves;     // moved areas, in the order the capture reported them
    uint32_t accumulatedFrames = 0;  // desktop updates folded into this frame
    bool rectsCoalesced = false;     // the capture merged rectangles for this frame
    // Diagnostics: microseconds the acquire spent copying the screen and finding what changed (with every
    // attempt that found nothing new), on the capture's clock; 0 where the capture does neither itself.
    int64_t grabUs = 0;
    int64_t diffUs = 0;
};

// What a capture knows of the pointer on its display. The capture updates it in acquire (a frame whose only
// change is the pointer comes back as pointerOnly) and forgets the position in open, reopen, switchDisplay and
// close.
struct PointerState {
    bool visible = false;  // the pointer is shown and on this display
    // The hotspot, from the display's top left corner, in the display's pixels; meaningful while visible.
    int32_t x = 0;
    int32_t y = 0;
    // Changes whenever `shape` is replaced (by the same shape too); 0 while no shape is known.
    uint64_t shapeSerial = 0;
    PointerShape shape;
};

// Open failures after which the desktop is expected back by itself: a secure desktop (a UAC prompt,
// Ctrl+Alt+Del, the lock screen or a secure screen saver answers E_ACCESSDENIED to an ordinary process), a
// remote or fast-user-switch session that is away (DXGI_ERROR_SESSION_DISCONNECTED), and the transient states
// of DXGI_ERROR_NOT_CURRENTLY_AVAILABLE (the most duplications a session allows are active) and
// DXGI_ERROR_UNSUPPORTED (a desktop mode duplication cannot serve, until a desktop switch or a mode change).
inline constexpr int32_t kHrAccessDenied = static_cast<int32_t>(0x80070005);
inline constexpr int32_t kHrSessionDisconnected = static_cast<int32_t>(0x887A0028);
inline constexpr int32_t kHrNotCurrentlyAvailable = static_cast<int32_t>(0x887A0022);
inline constexpr int32_t kHrUnsupported = static_cast<int32_t>(0x887A0004);

inline bool desktopUnavailable(int32_t openFailure) {
    return openFailure == kHrAccessDenied || openFailure == kHrSessionDisconnected ||
           openFailure == kHrNotCurrentlyAvailable || openFailure == kHrUnsupported;
}

class Capture;

// The hold on one acquired frame: while the lease lives, the frame's pixels and texture are the caller's to
// read; when it ends (destruction, end(), or another lease moved into it) the capture gets the frame back, once.
// A lease holds a frame only after Ok; after any other result it holds nothing (a rebuild's close gives back
// what a failed read left held). Move-only, used on the capture's thread, and it must end before the capture is
// acquired from again, closed, reopened, switched or destroyed: a capture serves one frame at a time (desktop
// duplication refuses the next frame while one is held), and an encoder must not read a texture the
// duplication has taken back.
class FrameLease {
  public:
    FrameLease() = default;
    ~FrameLease() { end(); }
    FrameLease(FrameLease&& other) noexcept { take(other); }
    FrameLease& operator=(FrameLease&& other) noexcept {
        if (this != &other) {
            end();
            take(other);
        }
        return *this;
    }
    FrameLease(const FrameLease&) = delete;
    FrameLease& operator=(const FrameLease&) = delete;

    AcquireResult result() const { return result_; }
    // Meaningful only after Ok: the frame held. Empty otherwise.
    CapturedFrame& frame() { return frame_; }
    const CapturedFrame& frame() const { return frame_; }
    bool held() const { return capture_ != nullptr; }
    // Gives the frame back now (before a rebuild, which closes the capture). Ending again does nothing.
    inline void end();

  private:
    friend class Capture;
    void take(FrameLease& other) {
        capture_ = other.capture_;
        serial_ = other.serial_;
        result_ = other.result_;
        frame_ = std::move(other.frame_);
        other.capture_ = nullptr;
    }

    Capture* capture_ = nullptr;  // non-null while the frame is held
    uint64_t serial_ = 0;         // the capture's acquire that made this lease
    AcquireResult result_ = AcquireResult::Fatal;
    CapturedFrame frame_;
};

// Screen capture of one display, used by the session loop on its own thread only.
class Capture {
  public:
    virtual ~Capture() = default;
    [[nodiscard]] virtual bool open(uint32_t displayIndex, std::string& error) = 0;
    // Closes, then opens the same display again; the next frame is reported whole.
    [[nodiscard]] virtual bool reopen(std::string& error) = 0;
    // The HRESULT with which the last failed open, reopen, retryOpen or switchDisplay failed; 0 when that
    // failure had none (a GDI or an argument failure). Meaningful only right after such a failure.
    virtual int32_t openFailure() const { return 0; }
    virtual bool initialized() const = 0;
    virtual uint32_t displayIndex() const = 0;
    virtual OutputInfo output() const = 0;
    // Waits up to `timeoutMs` for a new frame. On Ok the lease holds it (with its pixels when `wantPixels`, or
    // when the capture has no texture) until the lease ends; the lease of the previous acquire must have ended.
    [[nodiscard]] FrameLease acquire(int timeoutMs, bool wantPixels, std::string& error);
    // True: the capture is on `displayIndex`. False: it is back on the old display (or closed).
    [[nodiscard]] virtual bool switchDisplay(uint32_t displayIndex, std::string& error) = 0;
    virtual void close() = 0;
    // The device the frames' textures live on, lent to the H.264 encoder and the NV12 converter; valid until
    // the next open, reopen, switchDisplay or close. None for a capture without a GPU device.
    virtual GpuDevice gpuDevice() const { return {}; }
    // What the capture knows of the pointer, or null for a capture that does not see it. The object is the
    // capture's (a wrapper lends the one of the capture that serves) and stays valid until the capture's
    // destruction; its content changes only in the capture's own calls.
    virtual const PointerState* pointer() const { return nullptr; }

  protected:
    // What acquire asks of a capture: fills `frame` on Ok and holds it until releaseFrame. Ends a hold that an
    // earlier acquire left first, as desktop duplication must before it can acquire again.
    virtual AcquireResult acquireFrame(int timeoutMs, bool wantPixels, CapturedFrame& frame, std::string& error) = 0;
    // Gives back the frame the last Ok acquireFrame holds; nothing when none is held. Called by the lease only.
    virtual void releaseFrame() = 0;
    // For a capture that serves the frames of another one (a wrapper): the other's acquireFrame and releaseFrame.
    static AcquireResult acquireFrameOf(Capture& inner,
                                        int timeoutMs,
                                        bool wantPixels,
                                        CapturedFrame& frame,
                                        std::string& error) {
        return inner.acquireFrame(timeoutMs, wantPixels, frame, error);
    }
    static void releaseFrameOf(Capture& inner) { inner.releaseFrame(); }

  private:
    friend class FrameLease;
    // Counts acquires: a lease made before the latest acquire no longer gives anything back (that acquire
    // ended its hold), so a stale lease can never give back a newer frame.
    uint64_t acquireSerial_ = 0;
};

// A capture whose failed open can be tried again for less than a fresh open costs: desktop duplication, whose
// DuplicateOutput is refused while the desktop is away, keeps the device and output of the failed attempt. The
// session's capture is one (the duplication, or the wrapper that falls back from it to GDI).
class RetryableCapture : public Capture {
  public:
    // Tries again, after a failed open, to open `displayIndex`, reusing what the failed attempt set up where
    // that is still good, so that it is cheap enough to repeat every few seconds. Same results as open.
    [[nodiscard]] virtual bool retryOpen(uint32_t displayIndex, std::string& error) = 0;
};

inline FrameLease Capture::acquire(int timeoutMs, bool wantPixels, std::string& error) {
    FrameLease lease;
    lease.result_ = acquireFrame(timeoutMs, wantPixels, lease.frame_, error);
    ++acquireSerial_;
    if (lease.result_ == AcquireResult::Ok) {
        lease.capture_ = this;
        lease.serial_ = acquireSerial_;
    }
    return lease;
}

inline void FrameLease::end() {
    if (capture_ && capture_->acquireSerial_ == serial_)
        capture_->releaseFrame();
    capture_ = nullptr;
}
