#include "testing/win/fake_output_duplication.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "testing/win/query_interface.h"

using Microsoft::WRL::ComPtr;

FakeDuplicationFrame FakeDuplicationFrame::presented(uint32_t width,
                                                     uint32_t height,
                                                     std::vector<RECT> dirty,
                                                     std::vector<DXGI_OUTDUPL_MOVE_RECT> moves) {
    FakeDuplicationFrame frame;
    frame.width = width;
    frame.height = height;
    frame.info.LastPresentTime.QuadPart = 1;
    frame.info.AccumulatedFrames = 1;
    frame.info.TotalMetadataBufferSize =
        static_cast<UINT>(moves.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT) + dirty.size() * sizeof(RECT));
    frame.dirty = std::move(dirty);
    frame.moves = std::move(moves);
    return frame;
}

FakeDuplicationFrame FakeDuplicationFrame::moved(uint32_t width,
                                                 uint32_t height,
                                                 const std::vector<uint32_t>& before,
                                                 RECT from,
                                                 POINT to,
                                                 uint32_t uncovered) {
    const LONG w = from.right - from.left;
    const LONG h = from.bottom - from.top;
    const RECT destination{to.x, to.y, to.x + w, to.y + h};
    std::vector<uint32_t> after = before;
    for (LONG y = from.top; y < from.bottom; ++y)
        for (LONG x = from.left; x < from.right; ++x)
            after[static_cast<size_t>(y) * width + x] = uncovered;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x)
            after[static_cast<size_t>(to.y + y) * width + to.x + x] =
                before[static_cast<size_t>(from.top + y) * width + from.left + x];

    // The parts of `from` outside the destination: above and below it, then left and right of it in between.
    std::vector<RECT> dirty;
    const LONG top = std::max(from.top, destination.top);
    const LONG bottom = std::min(from.bottom, destination.bottom);
    if (top >= bottom || from.right <= destination.left || destination.right <= from.left) {
        dirty.push_back(from);
    } else {
        if (from.top < top)
            dirty.push_back(RECT{from.left, from.top, from.right, top});
        if (bottom < from.bottom)
            dirty.push_back(RECT{from.left, bottom, from.right, from.bottom});
        if (from.left < destination.left)
            dirty.push_back(RECT{from.left, top, destination.left, bottom});
        if (destination.right < from.right)
            dirty.push_back(RECT{destination.right, top, from.right, bottom});
    }
    DXGI_OUTDUPL_MOVE_RECT move{};
    move.SourcePoint = POINT{from.left, from.top};
    move.DestinationRect = destination;
    FakeDuplicationFrame frame = presented(width, height, std::move(dirty), {move});
    frame.pixels = std::move(after);
    return frame;
}

FakeDuplicationFrame FakeDuplicationFrame::pointerOnly() {
    FakeDuplicationFrame frame;
    frame.info.LastMouseUpdateTime.QuadPart = 1;
    frame.info.PointerPosition.Visible = TRUE;
    return frame;
}

FakeDuplicationFrame& FakeDuplicationFrame::withPointer(POINT position, bool visible) {
    info.LastMouseUpdateTime.QuadPart = 2;
    info.PointerPosition.Position = position;
    info.PointerPosition.Visible = visible ? TRUE : FALSE;
    return *this;
}

FakeDuplicationFrame& FakeDuplicationFrame::withShape(UINT type,
                                                      UINT width,
                                                      UINT height,
                                                      UINT pitch,
                                                      POINT hotspot,
                                                      std::vector<uint8_t> bytes) {
    info.LastMouseUpdateTime.QuadPart = 2;
    info.PointerShapeBufferSize = static_cast<UINT>(bytes.size());
    shapeInfo = DXGI_OUTDUPL_POINTER_SHAPE_INFO{type, width, height, pitch, hotspot};
    shapeBytes = std::move(bytes);
    return *this;
}

FakeDuplicationFrame FakeDuplicationFrame::failure(HRESULT hr) {
    FakeDuplicationFrame frame;
    frame.result = hr;
    return frame;
}

HRESULT FakeNonTextureResource::QueryInterface(REFIID riid, void** object) {
    const bool knows = isOneOf(
        riid, {__uuidof(IUnknown), __uuidof(IDXGIObject), __uuidof(IDXGIDeviceSubObject), __uuidof(IDXGIResource)});
    return answerQueryInterface<IDXGIResource>(this, knows, object);
}

HRESULT FakeNonTextureResource::GetParent(REFIID, void** parent) {
    if (parent)
        *parent = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeNonTextureResource::GetDevice(REFIID, void** device) {
    if (device)
        *device = nullptr;
    return E_NOINTERFACE;
}

HRESULT FakeNonTextureResource::GetSharedHandle(HANDLE* handle) {
    *handle = nullptr;
    return S_OK;
}

HRESULT FakeNonTextureResource::GetUsage(DXGI_USAGE* usage) {
    *usage = DXGI_USAGE_SHADER_INPUT;
    return S_OK;
}

HRESULT FakeNonTextureResource::GetEvictionPriority(UINT* priority) {
    *priority = DXGI_RESOURCE_PRIORITY_NORMAL;
    return S_OK;
}

DuplicationFactory FakeOutputDuplication::factory() {
    return [this](IDXGIOutput1*, ID3D11Device* d3d, IDXGIOutputDuplication** duplication) -> HRESULT {
        ++duplicateCalls;
        HRESULT hr = S_OK;
        if (!duplicateResults.empty()) {
            hr = duplicateResults.front();
            duplicateResults.pop_front();
        }
        if (FAILED(hr))
            return hr;
        device = d3d;
        AddRef();
        *duplication = this;
        return S_OK;
    };
}

HRESULT FakeOutputDuplication::QueryInterface(REFIID riid, void** object) {
    const bool knows = isOneOf(riid, {__uuidof(IUnknown), __uuidof(IDXGIObject), __uuidof(IDXGIOutputDuplication)});
    return answerQueryInterface<IDXGIOutputDuplication>(this, knows, object);
}

HRESULT FakeOutputDuplication::GetParent(REFIID, void** parent) {
    if (parent)
        *parent = nullptr;
    return E_NOINTERFACE;
}

DXGI_OUTDUPL_DESC FakeOutputDuplication::defaultDesc() {
    DXGI_OUTDUPL_DESC desc{};
    desc.ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.Rotation = DXGI_MODE_ROTATION_IDENTITY;
    return desc;
}

D3D11_TEXTURE2D_DESC FakeOutputDuplication::desktopImageDesc(uint32_t width, uint32_t height) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
    return desc;
}

void FakeOutputDuplication::GetDesc(DXGI_OUTDUPL_DESC* out) {
    *out = desc;
}

HRESULT FakeOutputDuplication::AcquireNextFrame(UINT timeoutMs,
                                                DXGI_OUTDUPL_FRAME_INFO* info,
                                                IDXGIResource** resource) {
    ++acquireCalls;
    lastTimeout = timeoutMs;
    if (!info || !resource)
        return E_INVALIDARG;
    *resource = nullptr;
    if (held) {
        ++refusedAcquires;
        return DXGI_ERROR_INVALID_CALL;
    }
    if (script_.empty() || script_.front().result == DXGI_ERROR_WAIT_TIMEOUT) {
        if (!script_.empty())
            script_.pop_front();
        if (clock)
            clock->advance(timeoutMs);
        return DXGI_ERROR_WAIT_TIMEOUT;
    }
    current_ = std::move(script_.front());
    script_.pop_front();
    if (FAILED(current_.result))
        return current_.result;

    desktop.Reset();
    if (current_.notATexture) {
        nonTexture.AddRef();
        *resource = &nonTexture;
    } else if (current_.width > 0) {
        if (!device)
            return E_UNEXPECTED;
        const D3D11_TEXTURE2D_DESC desc = desktopImageDesc(current_.width, current_.height);
        std::vector<uint32_t> black;
        const std::vector<uint32_t>* pixels = &current_.pixels;
        if (pixels->empty()) {
            black.assign(static_cast<size_t>(current_.width) * current_.height, 0);
            pixels = &black;
        }
        D3D11_SUBRESOURCE_DATA data{pixels->data(), current_.width * 4, 0};
        HRESULT hr = device->CreateTexture2D(&desc, &data, &desktop);
        if (FAILED(hr))
            return hr;
        hr = desktop.CopyTo(resource);
        if (FAILED(hr))
            return hr;
    }
    *info = current_.info;
    held = true;
    return S_OK;
}

HRESULT FakeOutputDuplication::GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer, UINT* required) {
    moveBufferSizes.push_back(size);
    if (!held)
        return DXGI_ERROR_INVALID_CALL;
    if (FAILED(current_.moveResult))
        return current_.moveResult;
    const UINT bytes = static_cast<UINT>(current_.moves.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT));
    *required = bytes;
    if (size < bytes)
        return DXGI_ERROR_MORE_DATA;
    if (bytes > 0)
        std::memcpy(buffer, current_.moves.data(), bytes);
    if (current_.reportedMoveBytes != 0)
        *required = current_.reportedMoveBytes;
    return S_OK;
}

HRESULT FakeOutputDuplication::GetFrameDirtyRects(UINT size, RECT* buffer, UINT* required) {
    if (!held)
        return DXGI_ERROR_INVALID_CALL;
    if (FAILED(current_.dirtyResult))
        return current_.dirtyResult;
    const UINT bytes = static_cast<UINT>(current_.dirty.size() * sizeof(RECT));
    *required = bytes;
    if (size < bytes)
        return DXGI_ERROR_MORE_DATA;
    if (bytes > 0)
        std::memcpy(buffer, current_.dirty.data(), bytes);
    if (current_.reportedDirtyBytes != 0)
        *required = current_.reportedDirtyBytes;
    return S_OK;
}

HRESULT FakeOutputDuplication::GetFramePointerShape(UINT size,
                                                    void* buffer,
                                                    UINT* required,
                                                    DXGI_OUTDUPL_POINTER_SHAPE_INFO* info) {
    shapeBufferSizes.push_back(size);
    if (!held)
        return DXGI_ERROR_INVALID_CALL;
    if (!buffer || !required || !info)
        return E_INVALIDARG;
    if (FAILED(current_.shapeResult))
        return current_.shapeResult;
    const UINT bytes = static_cast<UINT>(current_.shapeBytes.size());
    *required = bytes;
    if (size < bytes)
        return DXGI_ERROR_MORE_DATA;
    if (bytes > 0)
        std::memcpy(buffer, current_.shapeBytes.data(), bytes);
    *info = current_.shapeInfo;
    return S_OK;
}

HRESULT FakeOutputDuplication::ReleaseFrame() {
    if (!held) {
        ++refusedReleases;
        return DXGI_ERROR_INVALID_CALL;
    }
    ++releaseCalls;
    held = false;
    desktop.Reset();
    return S_OK;
}
