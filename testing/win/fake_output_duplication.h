#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "capture/win/duplication_capture.h"
#include "testing/fake_clock.h"

// One scripted answer of FakeOutputDuplication::AcquireNextFrame.
struct FakeDuplicationFrame {
    HRESULT result = S_OK;
    DXGI_OUTDUPL_FRAME_INFO info{};
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<RECT> dirty;
    HRESULT moveResult = S_OK;   // what GetFrameMoveRects answers (before its size check)
    HRESULT dirtyResult = S_OK;  // what GetFrameDirtyRects answers (before its size check)
    // The desktop image: a B8G8R8A8 texture of this size, made on the duplicating device at acquire time; none
    // when width is 0. `pixels` holds width x height values 0xAARRGGBB, or is empty for a black image.
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;
    bool notATexture = false;  // hand out a desktop resource that is no texture at all
    // When non-zero, what a successful GetFrameMoveRects / GetFrameDirtyRects reports as written, whatever the
    // buffer's size: a duplication that overstates its byte counts. Only the scripted list is copied.
    UINT reportedMoveBytes = 0;
    UINT reportedDirtyBytes = 0;
    // The pointer's new shape, which GetFramePointerShape hands out: its description and bytes (info's
    // PointerShapeBufferSize says how many there are; withShape sets it), or `shapeResult` when that fails.
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
    std::vector<uint8_t> shapeBytes;
    HRESULT shapeResult = S_OK;

    // The mouse moved: a mouse update time, and the shape's top left corner at `position` of the output (or, not
    // visible, the pointer hidden or on another output; DXGI's position is then meaningless).
    FakeDuplicationFrame& withPointer(POINT position, bool visible = true);
    // The pointer took a new shape: `type` is a DXGI_OUTDUPL_POINTER_SHAPE_TYPE, `height` the rows in `bytes`
    // (for a monochrome shape both masks', as DXGI counts them), `pitch` the bytes a row.
    FakeDuplicationFrame& withShape(UINT type,
                                    UINT width,
                                    UINT height,
                                    UINT pitch,
                                    POINT hotspot,
                                    std::vector<uint8_t> bytes);

    // A presented frame (non-zero present time, one accumulated update) whose metadata size fits the lists.
    static FakeDuplicationFrame presented(uint32_t width,
                                          uint32_t height,
                                          std::vector<RECT> dirty = {},
                                          std::vector<DXGI_OUTDUPL_MOVE_RECT> moves = {});
    // A window (or a scrolled area) moved, as DXGI reports it: `before` (width x height values 0xAARRGGBB) with
    // the pixels of `from` copied to `to` (the top left corner of the same size at its new place) and what `from`
    // uncovers painted `uncovered`; one move (source point = from's corner, destination = the new rectangle) and,
    // as the only dirty rectangles, the uncovered parts of `from`. The destination is in no dirty rectangle: the
    // documentation leaves copying the moved pixels to the client.
    static FakeDuplicationFrame moved(uint32_t width,
                                      uint32_t height,
                                      const std::vector<uint32_t>& before,
                                      RECT from,
                                      POINT to,
                                      uint32_t uncovered);
    // Only the pointer moved: present time zero, no accumulated desktop update, no metadata, no desktop image.
    static FakeDuplicationFrame pointerOnly();
    static FakeDuplicationFrame failure(HRESULT hr);
};

// An IDXGIResource that is not a texture: every query for a Direct3D interface fails with E_NOINTERFACE. Owned
// like FakeOutputDuplication: Release never deletes.
class FakeNonTextureResource final : public IDXGIResource {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override;
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID, void** device) override;
    HRESULT STDMETHODCALLTYPE GetSharedHandle(HANDLE* handle) override;
    HRESULT STDMETHODCALLTYPE GetUsage(DXGI_USAGE* usage) override;
    HRESULT STDMETHODCALLTYPE SetEvictionPriority(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetEvictionPriority(UINT* priority) override;

    ULONG references() const { return references_; }  // 1 is the owner's own

  private:
    ULONG references_ = 1;
};

// A scripted IDXGIOutputDuplication for testing DuplicationCapture where DuplicateOutput is missing (Wine). The
// test owns the object (it lives on the stack or in a fixture and must outlive every capture using it): Release
// never deletes it, so references() shows whether the capture gave back what it took.
//
// GetDesc answers `desc` (B8G8R8A8, not rotated, no mode size unless a test sets them); the scripted textures are
// delivered as they are, so for a rotated `desc` they are the display's native orientation, as DXGI delivers them.
// AcquireNextFrame answers the queued frames in order, then DXGI_ERROR_WAIT_TIMEOUT; with a clock, a wait that
// times out lasts its timeout on it, as the real one does. Like DXGI it refuses an acquire while a frame is held
// and metadata requests without a held frame (DXGI_ERROR_INVALID_CALL), and answers a too-small metadata
// buffer with DXGI_ERROR_MORE_DATA and the required size. A scripted failure (DXGI_ERROR_ACCESS_LOST or any
// other code) is answered as it is. GetFramePointerShape hands out the held frame's scripted shape, refusing a
// call without a held frame (DXGI_ERROR_INVALID_CALL) and answering a buffer smaller than the shape with
// DXGI_ERROR_MORE_DATA and the size it needs.
class FakeOutputDuplication final : public IDXGIOutputDuplication {
  public:
    FakeOutputDuplication() = default;
    FakeOutputDuplication(const FakeOutputDuplication&) = delete;
    FakeOutputDuplication& operator=(const FakeOutputDuplication&) = delete;

    void push(FakeDuplicationFrame frame) { script_.push_back(std::move(frame)); }
    // A factory for DuplicationCapture that hands out this object. Each call takes the next of
    // `duplicateResults` (S_OK once they are used up); only S_OK hands out the object.
    DuplicationFactory factory();

    std::deque<HRESULT> duplicateResults;
    FakeClock* clock = nullptr;  // advanced by the timeout of each acquire that times out
    DXGI_OUTDUPL_DESC desc = defaultDesc();
    int duplicateCalls = 0;
    int acquireCalls = 0;
    int releaseCalls = 0;
    int refusedAcquires = 0;  // acquires while a frame was held
    int refusedReleases = 0;  // ReleaseFrame without a held frame
    UINT lastTimeout = 0;
    bool held = false;
    std::vector<UINT> moveBufferSizes;                // the buffer size of every GetFrameMoveRects call
    std::vector<UINT> shapeBufferSizes;               // the buffer size of every GetFramePointerShape call
    Microsoft::WRL::ComPtr<ID3D11Device> device;      // the device of the last DuplicateOutput
    Microsoft::WRL::ComPtr<ID3D11Texture2D> desktop;  // the image of the held frame

    ULONG references() const { return references_; }  // 1 is the test's own
    static DXGI_OUTDUPL_DESC defaultDesc();
    // The description of the desktop images it delivers: B8G8R8A8, one mip level and array slice, default usage,
    // render target and shader resource.
    static D3D11_TEXTURE2D_DESC desktopImageDesc(uint32_t width, uint32_t height);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    // IDXGIObject
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override;
    // IDXGIOutputDuplication
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs,
                                               DXGI_OUTDUPL_FRAME_INFO* info,
                                               IDXGIResource** resource) override;
    HRESULT STDMETHODCALLTYPE GetFrameDirtyRects(UINT size, RECT* buffer, UINT* required) override;
    HRESULT STDMETHODCALLTYPE GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer, UINT* required) override;
    HRESULT STDMETHODCALLTYPE GetFramePointerShape(UINT size,
                                                   void* buffer,
                                                   UINT* required,
                                                   DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) override;
    HRESULT STDMETHODCALLTYPE MapDesktopSurface(DXGI_MAPPED_RECT*) override { return DXGI_ERROR_UNSUPPORTED; }
    HRESULT STDMETHODCALLTYPE UnMapDesktopSurface() override { return DXGI_ERROR_INVALID_CALL; }
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

    FakeNonTextureResource nonTexture;

  private:
    ULONG references_ = 1;
    std::deque<FakeDuplicationFrame> script_;
    FakeDuplicationFrame current_;
};
