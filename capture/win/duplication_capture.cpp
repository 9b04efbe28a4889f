#include "capture/win/duplication_capture.h"

#include <d3d10.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "base/error_text.h"
#include "base/log_line.h"
#include "base/win/text.h"
#include "capture/win/displays.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr UINT kFirstAttemptFlags = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
constexpr UINT kSecondAttemptFlags = 0;
constexpr size_t kMoveRectBytes = sizeof(DXGI_OUTDUPL_MOVE_RECT);  // 24
constexpr size_t kDirtyRectBytes = sizeof(RECT);                   // 16
static_assert(kMoveRectBytes == 24 && kDirtyRectBytes == 16);

Rect toRect(const RECT& r) {
    return Rect{r.left, r.top, r.right, r.bottom};
}

Rotation rotationOf(DXGI_MODE_ROTATION rotation) {
    switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
            return Rotation::Rotate90;
        case DXGI_MODE_ROTATION_ROTATE180:
            return Rotation::Rotate180;
        case DXGI_MODE_ROTATION_ROTATE270:
            return Rotation::Rotate270;
        default:  // identity, or unspecified
            return Rotation::Identity;
    }
}

HRESULT duplicateOutput(IDXGIOutput1* output, ID3D11Device* device, IDXGIOutputDuplication** duplication) {
    return output->DuplicateOutput(device, duplication);
}

}  // namespace

DuplicationCapture::DuplicationCapture(DuplicationFactory duplicate, DisplayResolver resolve, DeviceHook onDevice)
    : duplicate_(duplicate ? std::move(duplicate) : DuplicationFactory(duplicateOutput)),
      resolve_(resolve ? std::move(resolve) : DisplayResolver(resolveDisplay)),
      onDevice_(std::move(onDevice)) {}

DuplicationCapture::~DuplicationCapture() {
    close();
}

bool DuplicationCapture::open(uint32_t displayIndex, std::string& error) {
    displayIndex_ = displayIndex;
    return openDisplay(error);
}

bool DuplicationCapture::reopen(std::string& error) {
    close();
    forceFullFrame_ = true;
    return openDisplay(error);
}

bool DuplicationCapture::openFailed(const std::string& step, HRESULT hr, std::string& error) {
    error = hresultFailure(step, hr);
    openFailure_ = hr;
    return false;
}

bool DuplicationCapture::createDevice(bool found, uint32_t adapterOrdinal, std::string& error) {
    const bool otherAdapter = found && adapterOrdinal != 0;
    HRESULT hr = E_FAIL;
    D3D_FEATURE_LEVEL level{};
    for (UINT flags : {kFirstAttemptFlags, kSecondAttemptFlags}) {
        bool created = false;
        if (otherAdapter) {
            ComPtr<IDXGIFactory1> factory;
            ComPtr<IDXGIAdapter1> adapter;
            hr = currentDxgiFactory(factory) ? S_OK : E_FAIL;
            if (SUCCEEDED(hr))
                hr = factory->EnumAdapters1(adapterOrdinal, &adapter);
            if (SUCCEEDED(hr)) {
                context_.Reset();
                device_.Reset();
                // With an explicit adapter the driver type must be UNKNOWN.
                hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, nullptr, 0,
                                       D3D11_SDK_VERSION, &device_, &level, &context_);
            }
            created = SUCCEEDED(hr);
        }
        if (!created) {
            context_.Reset();
            device_.Reset();
            hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, nullptr, 0, D3D11_SDK_VERSION,
                                   &device_, &level, &context_);
            if (SUCCEEDED(hr) && otherAdapter) {
                // A device on the default adapter cannot duplicate an output of another adapter; trying would only
                // fail later with a misleading E_INVALIDARG.
                context_.Reset();
                device_.Reset();
                error =
                    formatError("display %u is on adapter %u, which cannot be opened", displayIndex_, adapterOrdinal);
                openFailure_ = S_OK;
                return false;
            }
            created = SUCCEEDED(hr);
        }
        if (created) {
            if (onDevice_)
                onDevice_(device_);
            return true;
        }
    }
    return openFailed("D3D11CreateDevice", hr, error);
}

bool DuplicationCapture::openDisplay(std::string& error) {
    uint32_t adapterOrdinal = 0;
    uint32_t outputOrdinal = 0;
    // A display that cannot be resolved is not reported here: the open goes on with the default adapter and the
    // index as an output ordinal, so the EnumOutputs failure below names the problem.
    std::string resolveError;
    const bool found = resolve_(displayIndex_, adapterOrdinal, outputOrdinal, resolveError);
    output_.Reset();
    factory_.Reset();

    if (!createDevice(found, adapterOrdinal, error))
        return false;

    // The device is shared with the H.264 encoder and the NV12 conversion; serialise its immediate context.
    ComPtr<ID3D10Multithread> multithread;
    if (SUCCEEDED(device_.As(&multithread)))
        multithread->SetMultithreadProtected(TRUE);

    ComPtr<IDXGIDevice> dxgiDevice;
    HRESULT hr = device_.As(&dxgiDevice);
    if (FAILED(hr))
        return openFailed("QueryInterface(IDXGIDevice)", hr, error);
    ComPtr<IDXGIAdapter> adapter;
    hr = dxgiDevice->GetAdapter(&adapter);
    if (FAILED(hr))
        return openFailed("IDXGIDevice::GetAdapter", hr, error);
    DXGI_ADAPTER_DESC adapterDesc{};
    if (SUCCEEDED(adapter->GetDesc(&adapterDesc))) {
        info_.adapterName = utf16ToUtf8(adapterDesc.Description);
        info_.adapterVideoMemory = adapterDesc.DedicatedVideoMemory;
        info_.adapterLuid = (static_cast<uint64_t>(static_cast<uint32_t>(adapterDesc.AdapterLuid.HighPart)) << 32) |
                            adapterDesc.AdapterLuid.LowPart;
    }

    const uint32_t ordinal = found ? outputOrdinal : displayIndex_;
    ComPtr<IDXGIOutput> output;
    hr = adapter->EnumOutputs(ordinal, &output);
    if (FAILED(hr))
        return openFailed(formatError("IDXGIAdapter::EnumOutputs(%u)", ordinal), hr, error);
    DXGI_OUTPUT_DESC outputDesc{};
    if (SUCCEEDED(output->GetDesc(&outputDesc))) {
        const RECT& r = outputDesc.DesktopCoordinates;
        info_.outputName = outputDesc.DeviceName;
        info_.width = static_cast<uint32_t>(r.right - r.left);
        info_.height = static_cast<uint32_t>(r.bottom - r.top);
        info_.left = r.left;
        info_.top = r.top;
        info_.attached = outputDesc.AttachedToDesktop != FALSE;
    }

    ComPtr<IDXGIOutput1> output1;
    hr = output.As(&output1);
    if (FAILED(hr))
        return openFailed("QueryInterface(IDXGIOutput1)", hr, error);
    output_ = std::move(output1);
    // Without the factory a retry cannot tell whether the adapters changed, so it opens afresh.
    if (FAILED(adapter->GetParent(IID_PPV_ARGS(&factory_))))
        factory_.Reset();
    return duplicate(error);
}

bool DuplicationCapture::keptForRetry() const {
    return device_ && output_ && factory_ && factory_->IsCurrent() && SUCCEEDED(device_->GetDeviceRemovedReason());
}

bool DuplicationCapture::retryOpen(uint32_t displayIndex, std::string& error) {
    if (duplication_ || displayIndex != displayIndex_ || !keptForRetry()) {
        close();
        return open(displayIndex, error);
    }
    return duplicate(error);
}

bool DuplicationCapture::duplicate(std::string& error) {
    duplication_.Reset();
    const HRESULT hr = duplicate_(output_.Get(), device_.Get(), &duplication_);
    if (FAILED(hr)) {
        duplication_.Reset();
        return openFailed("IDXGIOutput1::DuplicateOutput", hr, error);
    }
    // The output's desktop coordinates are in desktop orientation; the duplication's images and rectangles are in
    // the display's native one, turned by this rotation.
    DXGI_OUTDUPL_DESC duplicationDesc{};
    duplication_->GetDesc(&duplicationDesc);
    rotation_ = rotationOf(duplicationDesc.Rotation);
    modeWidth_ = duplicationDesc.ModeDesc.Width;
    modeHeight_ = duplicationDesc.ModeDesc.Height;
    forceFullFrame_ = true;
    return true;
}

AcquireResult DuplicationCapture::acquireFrame(int timeoutMs,
                                               bool wantPixels,
                                               CapturedFrame& frame,
                                               std::string& error) {
    if (!duplication_) {
        error = "capture is not initialised";
        return AcquireResult::Fatal;
    }
    // DXGI answers DXGI_ERROR_INVALID_CALL to an acquire while the previous frame is still held.
    releaseFrame();

    DXGI_OUTDUPL_FRAME_INFO info{};
    ComPtr<IDXGIResource> resource;
    const HRESULT hr = duplication_->AcquireNextFrame(static_cast<UINT>(timeoutMs), &info, &resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT)
        return AcquireResult::Timeout;
    if (FAILED(hr)) {
        // DXGI documents ACCESS_LOST, INVALID_CALL and E_INVALIDARG "and possibly other error codes"; machines
        // also answer DEVICE_REMOVED, DEVICE_RESET, DEVICE_HUNG, DRIVER_INTERNAL_ERROR and, after an abandoned
        // keyed mutex, E_ACCESSDENIED. None leaves a duplication to wait on: each is a rebuild, and the
        // caller's give-up bounds a rebuild that keeps failing.
        error = hresultFailure("AcquireNextFrame", hr);
        const HRESULT removed = device_ ? device_->GetDeviceRemovedReason() : S_OK;
        if (FAILED(removed)) {
            const std::string reason = describeHresult(removed);
            error = formatError("%s (device removed: %s)", error.c_str(), reason.c_str());
            logLine("capture: device removed: %s\n", reason.c_str());
        }
        return AcquireResult::NeedsRebuild;
    }
    frameHeld_ = true;

    frame = CapturedFrame{};
    frame.width = info_.width;
    frame.height = info_.height;
    frame.accumulatedFrames = info.AccumulatedFrames;
    frame.rectsCoalesced = info.RectsCoalesced != FALSE;
    // A zero present time means only the pointer changed; the desktop image is the previous one.
    frame.pointerOnly = info.LastPresentTime.QuadPart == 0;
    readPointer(info);

    bool metadataCut = false;
    if (!readRects(info, frame, metadataCut, error))
        return AcquireResult::NeedsRebuild;

    if (frame.pointerOnly) {
        frame.dirty.clear();
        frame.moves.clear();
        return AcquireResult::Ok;
    }

    frameTexture_.Reset();
    if (resource && SUCCEEDED(resource.As(&frameTexture_)))
        frame.texture = frameTexture_.Get();
    orientFrame(frame);

    // Rectangles cut off at the end of the buffer may have changed too: send the whole frame.
    if (forceFullFrame_ || metadataCut || (frame.dirty.empty() && frame.moves.empty())) {
        frame.fullFrame = true;
        frame.dirty.assign(1, Rect{0, 0, static_cast<int32_t>(frame.width), static_cast<int32_t>(frame.height)});
        forceFullFrame_ = false;
    }

    if (wantPixels && !copyToStaging(resource.Get(), frame, error))
        return AcquireResult::NeedsRebuild;
    return AcquireResult::Ok;
}

void DuplicationCapture::orientFrame(CapturedFrame& frame) const {
    // The native image size is the desktop texture's; without one, the mode's, or the output's turned back (a
    // quarter turn swaps the sides either way).
    uint32_t nativeWidth = modeWidth_;
    uint32_t nativeHeight = modeHeight_;
    if (nativeWidth == 0 || nativeHeight == 0)
        desktopSize(rotation_, info_.width, info_.height, nativeWidth, nativeHeight);
    if (frameTexture_) {
        D3D11_TEXTURE2D_DESC desc{};
        frameTexture_->GetDesc(&desc);
        nativeWidth = desc.Width;
        nativeHeight = desc.Height;
    }
    // The image can differ from the output's description while a mode change is under way. The frame never
    // reaches past the image (the pixels cover only the image) nor past the output (where input lands).
    uint32_t width = 0;
    uint32_t height = 0;
    desktopSize(rotation_, nativeWidth, nativeHeight, width, height);
    frame.width = std::min(width, info_.width);
    frame.height = std::min(height, info_.height);
    frame.textureRotation = rotation_;
    if (rotation_ == Rotation::Identity)
        return;
    for (Rect& dirty : frame.dirty)
        dirty = toDesktop(rotation_, dirty, nativeWidth, nativeHeight);
    for (MoveRect& move : frame.moves) {
        move.source = toDesktop(rotation_, move.source, nativeWidth, nativeHeight);
        move.destination = toDesktop(rotation_, move.destination, nativeWidth, nativeHeight);
    }
}

bool DuplicationCapture::readRects(const DXGI_OUTDUPL_FRAME_INFO& info,
                                   CapturedFrame& frame,
                                   bool& cut,
                                   std::string& error) {
    if (info.TotalMetadataBufferSize == 0)
        return true;
    if (metadataBuffer_.size() < info.TotalMetadataBufferSize)
        metadataBuffer_.resize(info.TotalMetadataBufferSize, 0);
    const UINT size = static_cast<UINT>(metadataBuffer_.size());

    UINT moveBytes = 0;
    HRESULT hr = duplication_->GetFrameMoveRects(
        size, reinterpret_cast<DXGI_OUTDUPL_MOVE_RECT*>(metadataBuffer_.data()), &moveBytes);
    if (FAILED(hr)) {
        error = hresultFailure("GetFrameMoveRects", hr);
        return false;
    }
    // The byte counts are DXGI's word; never read past the buffer on it.
    if (moveBytes > size) {
        moveBytes = size;
        cut = true;
    }
    const size_t moveCount = moveBytes / kMoveRectBytes;
    for (size_t i = 0; i < moveCount; ++i) {
        DXGI_OUTDUPL_MOVE_RECT move;
        std::memcpy(&move, metadataBuffer_.data() + i * kMoveRectBytes, kMoveRectBytes);
        const RECT& to = move.DestinationRect;
        const Rect source{move.SourcePoint.x, move.SourcePoint.y, move.SourcePoint.x + (to.right - to.left),
                          move.SourcePoint.y + (to.bottom - to.top)};
        frame.moves.push_back(MoveRect{source, toRect(to)});
    }

    if (cut)
        return true;  // no room is left for dirty rectangles

    // The dirty rectangles go into the rest of the buffer, after the bytes the moves used.
    const UINT used = moveBytes;
    UINT dirtyBytes = 0;
    hr = duplication_->GetFrameDirtyRects(size - used, reinterpret_cast<RECT*>(metadataBuffer_.data() + used),
                                          &dirtyBytes);
    if (FAILED(hr)) {
        error = hresultFailure("GetFrameDirtyRects", hr);
        return false;
    }
    if (dirtyBytes > size - used) {
        dirtyBytes = size - used;
        cut = true;
    }
    const size_t dirtyCount = dirtyBytes / kDirtyRectBytes;
    for (size_t i = 0; i < dirtyCount; ++i) {
        RECT dirty;
        std::memcpy(&dirty, metadataBuffer_.data() + used + i * kDirtyRectBytes, kDirtyRectBytes);
        frame.dirty.push_back(toRect(dirty));
    }
    return true;
}

bool DuplicationCapture::copyToStaging(IDXGIResource* resource, CapturedFrame& frame, std::string& error) {
    ComPtr<ID3D11Texture2D> source;
    const HRESULT queried = resource ? resource->QueryInterface(IID_PPV_ARGS(&source)) : E_POINTER;
    if (FAILED(queried)) {
        error = hresultFailure("QueryInterface(ID3D11Texture2D)", queried);
        return false;
    }
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    if (staging_) {
        // CopyResource copies nothing between textures of different sizes or formats, and the mapping of an older,
        // smaller staging texture would not cover the frame.
        D3D11_TEXTURE2D_DESC current{};
        staging_->GetDesc(&current);
        if (current.Width != desc.Width || current.Height != desc.Height || current.Format != desc.Format)
            staging_.Reset();
    }
    if (!staging_) {
        // Kept until close, or until the desktop image changes size: one staging texture per open as a rule.
        D3D11_TEXTURE2D_DESC stagingDesc{};
        stagingDesc.Width = desc.Width;
        stagingDesc.Height = desc.Height;
        stagingDesc.MipLevels = desc.MipLevels;
        stagingDesc.ArraySize = desc.ArraySize;
        stagingDesc.Format = desc.Format;
        stagingDesc.SampleDesc = desc.SampleDesc;
        stagingDesc.Usage = D3D11_USAGE_STAGING;
        stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        const HRESULT hr = device_->CreateTexture2D(&stagingDesc, nullptr, &staging_);
        if (FAILED(hr)) {
            staging_.Reset();
            error = hresultFailure("CreateTexture2D(staging)", hr);
            return false;
        }
    }
    context_->CopyResource(staging_.Get(), source.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
        error = hresultFailure("ID3D11DeviceContext::Map", hr);
        return false;
    }
    if (rotation_ == Rotation::Identity) {
        stagingMapped_ = true;
        frame.pixels = static_cast<const uint8_t*>(mapped.pData);
        frame.stride = mapped.RowPitch;
        return true;
    }
    // A rotated output: turn the whole native image into desktop orientation, then let the mapping go.
    uint32_t width = 0;
    uint32_t height = 0;
    desktopSize(rotation_, desc.Width, desc.Height, width, height);
    turned_.resize(static_cast<size_t>(width) * height * 4);
    rotatePixels(rotation_, static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch, desc.Width, desc.Height,
                 turned_.data(), width * 4);
    context_->Unmap(staging_.Get(), 0);
    frame.pixels = turned_.data();
    frame.stride = width * 4;
    return true;
}

void DuplicationCapture::readPointer(const DXGI_OUTDUPL_FRAME_INFO& info) {
    // A zero mouse update time: neither the position nor the shape changed since the last frame.
    if (info.LastMouseUpdateTime.QuadPart == 0)
        return;
    if (info.PointerShapeBufferSize > 0)
        readPointerShape(info.PointerShapeBufferSize);
    // Not visible: hidden, or on another output. The position is the shape's top left corner.
    bool visible = info.PointerPosition.Visible != FALSE;
    const int64_t x = static_cast<int64_t>(info.PointerPosition.Position.x) + shapeHotspot_.x;
    const int64_t y = static_cast<int64_t>(info.PointerPosition.Position.y) + shapeHotspot_.y;
    if (x < 0 || y < 0 || x >= info_.width || y >= info_.height)
        visible = false;  // the hotspot is off this output: the pointer points at another one
    pointer_.visible = visible;
    if (visible) {
        pointer_.x = static_cast<int32_t>(x);
        pointer_.y = static_cast<int32_t>(y);
    }
}

void DuplicationCapture::readPointerShape(UINT size) {
    if (pointerBuffer_.size() < size)
        pointerBuffer_.resize(size);
    UINT required = 0;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shapeInfo{};
    HRESULT hr = duplication_->GetFramePointerShape(static_cast<UINT>(pointerBuffer_.size()), pointerBuffer_.data(),
                                                    &required, &shapeInfo);
    if (hr == DXGI_ERROR_MORE_DATA && required > pointerBuffer_.size()) {
        pointerBuffer_.resize(required);
        hr = duplication_->GetFramePointerShape(static_cast<UINT>(pointerBuffer_.size()), pointerBuffer_.data(),
                                                &required, &shapeInfo);
    }
    // A failure keeps the last shape: a lost duplication fails the next acquire, which rebuilds.
    if (FAILED(hr))
        return;
    PointerBitmap bitmap;
    switch (shapeInfo.Type) {
        case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME:
            bitmap.format = PointerBitmapFormat::Monochrome;
            break;
        case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR:
            bitmap.format = PointerBitmapFormat::Color;
            break;
        case DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR:
            bitmap.format = PointerBitmapFormat::MaskedColor;
            break;
        default:
            return;
    }
    bitmap.width = shapeInfo.Width;
    // A monochrome shape's height counts the rows of both masks.
    bitmap.height = bitmap.format == PointerBitmapFormat::Monochrome ? shapeInfo.Height / 2 : shapeInfo.Height;
    bitmap.pitch = shapeInfo.Pitch;
    bitmap.hotspotX = shapeInfo.HotSpot.x;
    bitmap.hotspotY = shapeInfo.HotSpot.y;
    bitmap.bits = pointerBuffer_.data();
    bitmap.size = std::min<size_t>(required, pointerBuffer_.size());
    PointerShape shape;
    if (!convertPointerShape(bitmap, shape))
        shape = PointerShape{};
    pointer_.shape = std::move(shape);
    pointer_.shapeSerial = pointer_.shape.empty() ? 0 : nextShapeSerial_++;
    shapeHotspot_ = shapeInfo.HotSpot;
}

void DuplicationCapture::releaseFrame() {
    if (stagingMapped_ && context_ && staging_) {
        context_->Unmap(staging_.Get(), 0);
        stagingMapped_ = false;
    }
    frameTexture_.Reset();
    if (frameHeld_ && duplication_) {
        duplication_->ReleaseFrame();
        frameHeld_ = false;
    }
}

void DuplicationCapture::close() {
    releaseFrame();
    staging_.Reset();
    duplication_.Reset();
    output_.Reset();
    factory_.Reset();
    context_.Reset();
    device_.Reset();
    frameHeld_ = false;
    stagingMapped_ = false;
    forceFullFrame_ = true;
    pointer_.visible = false;
}

bool DuplicationCapture::switchDisplay(uint32_t displayIndex, std::string& error) {
    const uint32_t previous = displayIndex_;
    close();
    forceFullFrame_ = true;
    displayIndex_ = displayIndex;
    std::string newError;
    if (openDisplay(newError))
        return true;
    const HRESULT newFailure = openFailure_;

    displayIndex_ = previous;
    std::string restoreError;
    const bool restored = openDisplay(restoreError);
    openFailure_ = newFailure;
    if (restored) {
        error = newError;
        return false;
    }
    error =
        formatError("%s (and the previous display could not be restored: %s)", newError.c_str(), restoreError.c_str());
    return false;
}
