#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture.h"

// Obtains the desktop duplication of `output` for `device`, writing an owned reference into `duplication`. The
// default calls IDXGIOutput1::DuplicateOutput; tests substitute a scripted duplication here.
using DuplicationFactory =
    std::function<HRESULT(IDXGIOutput1* output, ID3D11Device* device, IDXGIOutputDuplication** duplication)>;

// Turns a display index into the ordinals of its adapter and output; the default is resolveDisplay.
using DisplayResolver =
    std::function<bool(uint32_t index, uint32_t& adapterOrdinal, uint32_t& outputOrdinal, std::string& error)>;

// Sees each device the capture creates, before the capture uses it, and may put another object in its place;
// tests put a double in front of the real device. None by default.
using DeviceHook = std::function<void(Microsoft::WRL::ComPtr<ID3D11Device>& device)>;

// Captures one display through DXGI desktop duplication, on a Direct3D 11 device created on the adapter that
// drives that display. Only the session-loop thread calls the object.
//
// Ownership: the object owns its device, context, duplication, staging texture and the texture of the frame it
// holds. The frame's pixels and texture are borrowed and valid while the lease of its acquire lives.
//
// Frames are in desktop orientation: for a rotated output (DXGI delivers the display's native orientation) the
// pixels are turned into a buffer of the object's own and the rectangles are mapped; only the texture stays
// native (CapturedFrame::textureRotation). The frame's size is the desktop image's, never more than the output's,
// so the pixels cover the whole frame.
// device() and context() are lent to the encoders; they stay valid until close.
//
// The pointer (pointer()) follows every acquired frame that reports a mouse update: its position, whether it is
// shown on this output, and, when the frame carries one, its new shape (GetFramePointerShape, converted). Open
// and close forget the position and keep the shape, which desktop duplication sends only when it changes.
//
// Errors: a failing call replaces `error` with its text; success leaves it alone. Every failure leaves an object
// from which close, reopen or switchDisplay recover.
class DuplicationCapture : public RetryableCapture {
  public:
    explicit DuplicationCapture(DuplicationFactory duplicate = {},
                                DisplayResolver resolve = {},
                                DeviceHook onDevice = {});
    ~DuplicationCapture() override;
    DuplicationCapture(const DuplicationCapture&) = delete;
    DuplicationCapture& operator=(const DuplicationCapture&) = delete;

    // Expects a closed object. After a failure the object is closed, though device and context may stay until
    // close().
    [[nodiscard]] bool open(uint32_t displayIndex, std::string& error) override;
    // Close, then open the same display again; the next presented frame is a full frame.
    [[nodiscard]] bool reopen(std::string& error) override;
    // After an open of the same display that got as far as DuplicateOutput and failed there, asks for the
    // duplication again on the device and output that open kept (a few microseconds, where an open resolves the
    // display and creates a device: a good quarter of a second of CPU under Wine). Opens afresh when nothing was
    // kept, for another display, after the device was removed or when the adapters changed (the factory is no
    // longer current).
    [[nodiscard]] bool retryOpen(uint32_t displayIndex, std::string& error) override;
    int32_t openFailure() const override { return static_cast<int32_t>(openFailure_); }
    bool initialized() const override { return duplication_ != nullptr; }
    uint32_t displayIndex() const override { return displayIndex_; }
    OutputInfo output() const override { return info_; }

    // True only when `displayIndex` is open. On false the capture is back on the previous display, or closed when
    // that cannot be opened again either (the error then says both).
    [[nodiscard]] bool switchDisplay(uint32_t displayIndex, std::string& error) override;
    // Releases the frame and every reference. output() and displayIndex() keep their values.
    void close() override;

    GpuDevice gpuDevice() const override { return {device_.Get(), context_.Get()}; }
    const PointerState* pointer() const override { return &pointer_; }
    ID3D11Device* device() const { return device_.Get(); }
    ID3D11DeviceContext* context() const { return context_.Get(); }

  protected:
    // Ok: a frame is held and `frame` describes it. Timeout: no new frame, `error` untouched. NeedsRebuild: any
    // other failure; the duplication is unusable until reopen or switchDisplay (when the device was removed, the
    // error says why and a diagnostic line is printed). Fatal: not open.
    AcquireResult acquireFrame(int timeoutMs, bool wantPixels, CapturedFrame& frame, std::string& error) override;
    // Unmaps the staging copy, drops the frame's texture and gives the frame back to DXGI.
    void releaseFrame() override;

  private:
    bool openDisplay(std::string& error);
    // Fills `error` with the step's text and remembers `hr` as the open's failure; false.
    bool openFailed(const std::string& step, HRESULT hr, std::string& error);
    bool createDevice(bool found, uint32_t adapterOrdinal, std::string& error);
    // DuplicateOutput on output_ and device_, and what the duplication says of the display.
    bool duplicate(std::string& error);
    // The device and output kept from a failed open can still serve a retry.
    bool keptForRetry() const;
    bool readRects(const DXGI_OUTDUPL_FRAME_INFO& info, CapturedFrame& frame, bool& cut, std::string& error);
    void orientFrame(CapturedFrame& frame) const;
    bool copyToStaging(IDXGIResource* resource, CapturedFrame& frame, std::string& error);
    // Takes the pointer's position and new shape from the held frame into pointer_.
    void readPointer(const DXGI_OUTDUPL_FRAME_INFO& info);
    void readPointerShape(UINT size);

    DuplicationFactory duplicate_;
    DisplayResolver resolve_;
    DeviceHook onDevice_;

    Microsoft::WRL::ComPtr<ID3D11Device> device_;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context_;
    Microsoft::WRL::ComPtr<IDXGIOutputDuplication> duplication_;
    // The output being duplicated, or whose DuplicateOutput failed (kept for retryOpen); and its factory.
    Microsoft::WRL::ComPtr<IDXGIOutput1> output_;
    Microsoft::WRL::ComPtr<IDXGIFactory1> factory_;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> staging_;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> frameTexture_;
    OutputInfo info_;
    uint32_t displayIndex_ = 0;
    bool frameHeld_ = false;
    bool stagingMapped_ = false;
    bool forceFullFrame_ = true;
    HRESULT openFailure_ = S_OK;           // of the last failed open; a switch keeps the new display's
    std::vector<uint8_t> metadataBuffer_;  // reused for every frame; grows, never shrinks
    // How the output is turned (from the duplication's description at open) and its native mode size.
    Rotation rotation_ = Rotation::Identity;
    uint32_t modeWidth_ = 0;
    uint32_t modeHeight_ = 0;
    // A rotated output's picture turned to desktop orientation; the frame's pixels while it is held.
    std::vector<uint8_t> turned_;
    PointerState pointer_;
    POINT shapeHotspot_{};  // the hotspot of pointer_.shape in the bitmap DXGI gave
    uint64_t nextShapeSerial_ = 1;
    std::vector<uint8_t> pointerBuffer_;  // reused for every shape; grows, never shrinks
};
