#pragma once

#include <windows.h>

#include <d3d11.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The Media Foundation functions the H.264 encoder calls, resolved from mfplat.dll at run time. The agent does
// not import mfplat: Windows editions without Media Foundation (N and KN editions, servers without the media
// feature) must still start it, and then only the H.264 path is unavailable.
struct MediaFoundation {
    decltype(&::MFStartup) startup = nullptr;
    decltype(&::MFShutdown) shutdown = nullptr;
    decltype(&::MFTEnumEx) enumEx = nullptr;
    decltype(&::MFCreateMediaType) createMediaType = nullptr;
    decltype(&::MFCreateMemoryBuffer) createMemoryBuffer = nullptr;
    decltype(&::MFCreateSample) createSample = nullptr;
    decltype(&::MFCreateDXGIDeviceManager) createDxgiDeviceManager = nullptr;
    decltype(&::MFCreateDXGISurfaceBuffer) createDxgiSurfaceBuffer = nullptr;
};

// Loads mfplat.dll from the system directory (once per process; it stays loaded, since Media Foundation keeps
// threads of its own after MFStartup) and fills `functions`. Fails with "Media Foundation is not available:
// LoadLibrary(mfplat.dll) failed (GetLastError=%lu)" or "Media Foundation is not available: mfplat.dll has no
// <function>". Any thread may call it.
[[nodiscard]] bool loadMediaFoundation(MediaFoundation& functions, std::string& error);

// How an encoder obtains Media Foundation; tests substitute scripted or failing functions here.
using MediaFoundationLoader = std::function<bool(MediaFoundation& functions, std::string& error)>;

// Where the encoder finds H.264 encoder transforms (NV12 in, H.264 out): the activation objects, in the order
// MFTEnumEx returns them for `flags` (MFT_ENUM_FLAG_*). Tests hand out activation objects of their own here.
class TransformSource {
  public:
    virtual ~TransformSource() = default;
    // Replaces `activations` with owned references; a failure leaves it empty.
    virtual HRESULT enumerate(uint32_t flags, std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) = 0;
};

// The system's transforms, through MFTEnumEx of `functions` (which must outlive the source).
class MftEnumSource : public TransformSource {
  public:
    explicit MftEnumSource(const MediaFoundation& functions) : functions_(functions) {}
    HRESULT enumerate(uint32_t flags, std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) override;

  private:
    const MediaFoundation& functions_;
};
