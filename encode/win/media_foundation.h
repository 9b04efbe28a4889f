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

// MFTEnum2 (Windows 10 1703 and later), which mingw-w64's headers do not declare.
using MftEnum2Function = HRESULT(WINAPI*)(GUID category,
                                          UINT32 flags,
                                          const MFT_REGISTER_TYPE_INFO* input,
                                          const MFT_REGISTER_TYPE_INFO* output,
                                          IMFAttributes* attributes,
                                          IMFActivate*** activations,
                                          UINT32* count);

// MFT_ENUM_ADAPTER_LUID: the adapter a hardware transform belongs to (in its activation object), or the adapter
// MFTEnum2 is asked about. Not in mingw-w64's headers.
inline constexpr GUID kMftEnumAdapterLuid = {0x1d39518c,
                                             0xe220,
                                             0x4da8,
                                             {0xa0, 0x7f, 0xba, 0x17, 0x25, 0x52, 0xd6, 0xb1}};

// An adapter LUID as one number: HighPart in the upper 32 bits, LowPart in the lower (as OutputInfo carries it).
inline uint64_t packLuid(const LUID& luid) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}
inline LUID unpackLuid(uint64_t value) {
    LUID luid;
    luid.LowPart = static_cast<DWORD>(value & 0xFFFFFFFFu);
    luid.HighPart = static_cast<LONG>(static_cast<uint32_t>(value >> 32));
    return luid;
}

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
    decltype(&::MFCreateAttributes) createAttributes = nullptr;
    MftEnum2Function enum2 = nullptr;  // optional: null where mfplat.dll has no MFTEnum2
};

// Loads mfplat.dll from the system directory (once per process; it stays loaded, since Media Foundation keeps
// threads of its own after MFStartup) and fills `functions`. Fails with "Media Foundation is not available:
// LoadLibrary(mfplat.dll) failed (GetLastError=%lu)" or "Media Foundation is not available: mfplat.dll has no
// <function>". MFTEnum2 alone may be missing. Any thread may call it.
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
    // The hardware transforms (`flags` must hold MFT_ENUM_FLAG_HARDWARE) that the system associates with the
    // adapter `adapterLuid` (packLuid), in the same order, as MFTEnum2 lists them for MFT_ENUM_ADAPTER_LUID.
    // E_NOTIMPL where the system cannot say (no MFTEnum2 before Windows 10 1703).
    virtual HRESULT enumerateForAdapter(uint32_t flags,
                                        uint64_t adapterLuid,
                                        std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) {
        (void)flags;
        (void)adapterLuid;
        activations.clear();
        return E_NOTIMPL;
    }
};

// The system's transforms, through MFTEnumEx of `functions` (which must outlive the source).
class MftEnumSource : public TransformSource {
  public:
    explicit MftEnumSource(const MediaFoundation& functions) : functions_(functions) {}
    HRESULT enumerate(uint32_t flags, std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) override;
    HRESULT enumerateForAdapter(uint32_t flags,
                                uint64_t adapterLuid,
                                std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations) override;

  private:
    const MediaFoundation& functions_;
};
