#include "encode/win/media_foundation.h"

#include <objbase.h>

#include <cstdio>

#include "base/error_text.h"

using Microsoft::WRL::ComPtr;

namespace {

template <typename Function>
bool resolve(HMODULE module, const char* name, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (function)
        return true;
    error = std::string("Media Foundation is not available: mfplat.dll has no ") + name;
    return false;
}

struct LoadedModule {
    HMODULE module = nullptr;
    DWORD lastError = 0;
};

LoadedModule loadOnce() {
    LoadedModule loaded;
    // Only from the system directory, never from the executable's folder or the current directory.
    loaded.module = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!loaded.module && GetLastError() == ERROR_INVALID_PARAMETER) {
        // Windows 7 without the loader update does not know the search flag.
        loaded.module = LoadLibraryW(L"mfplat.dll");
    }
    if (!loaded.module)
        loaded.lastError = GetLastError();
    return loaded;
}

}  // namespace

bool loadMediaFoundation(MediaFoundation& functions, std::string& error) {
    static const LoadedModule loaded = loadOnce();
    if (!loaded.module) {
        error = formatError("Media Foundation is not available: LoadLibrary(mfplat.dll) failed (GetLastError=%lu)",
                            static_cast<unsigned long>(loaded.lastError));
        return false;
    }
    MediaFoundation found;
    if (!resolve(loaded.module, "MFStartup", found.startup, error) ||
        !resolve(loaded.module, "MFShutdown", found.shutdown, error) ||
        !resolve(loaded.module, "MFTEnumEx", found.enumEx, error) ||
        !resolve(loaded.module, "MFCreateMediaType", found.createMediaType, error) ||
        !resolve(loaded.module, "MFCreateMemoryBuffer", found.createMemoryBuffer, error) ||
        !resolve(loaded.module, "MFCreateSample", found.createSample, error) ||
        !resolve(loaded.module, "MFCreateDXGIDeviceManager", found.createDxgiDeviceManager, error) ||
        !resolve(loaded.module, "MFCreateDXGISurfaceBuffer", found.createDxgiSurfaceBuffer, error) ||
        !resolve(loaded.module, "MFCreateAttributes", found.createAttributes, error))
        return false;
    found.enum2 =
        reinterpret_cast<MftEnum2Function>(reinterpret_cast<void*>(GetProcAddress(loaded.module, "MFTEnum2")));
    functions = found;
    return true;
}

namespace {

const MFT_REGISTER_TYPE_INFO kNv12Input{MFMediaType_Video, MFVideoFormat_NV12};
const MFT_REGISTER_TYPE_INFO kH264Output{MFMediaType_Video, MFVideoFormat_H264};

// Takes over the first `count` references of an array that MFTEnumEx or MFTEnum2 returned, and frees the array.
void adoptActivations(IMFActivate** array, UINT32 count, std::vector<ComPtr<IMFActivate>>& activations) {
    if (array) {
        for (UINT32 i = 0; i < count; ++i) {
            // Takes over the reference the array held (mingw-w64's ComPtr::Attach would add one).
            ComPtr<IMFActivate> activation;
            *activation.GetAddressOf() = array[i];
            if (activation)
                activations.push_back(std::move(activation));
        }
    }
    CoTaskMemFree(array);
}

}  // namespace

HRESULT MftEnumSource::enumerate(uint32_t flags, std::vector<ComPtr<IMFActivate>>& activations) {
    activations.clear();
    if (!functions_.enumEx)
        return E_POINTER;
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    const HRESULT hr = functions_.enumEx(MFT_CATEGORY_VIDEO_ENCODER, flags, &kNv12Input, &kH264Output, &array, &count);
    adoptActivations(array, SUCCEEDED(hr) ? count : 0, activations);
    return hr;
}

HRESULT MftEnumSource::enumerateForAdapter(uint32_t flags,
                                           uint64_t adapterLuid,
                                           std::vector<ComPtr<IMFActivate>>& activations) {
    activations.clear();
    if (!functions_.enum2 || !functions_.createAttributes)
        return E_NOTIMPL;
    ComPtr<IMFAttributes> query;
    HRESULT hr = functions_.createAttributes(&query, 1);
    if (FAILED(hr))
        return hr;
    const LUID luid = unpackLuid(adapterLuid);
    hr = query->SetBlob(kMftEnumAdapterLuid, reinterpret_cast<const UINT8*>(&luid), sizeof luid);
    if (FAILED(hr))
        return hr;
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    hr = functions_.enum2(MFT_CATEGORY_VIDEO_ENCODER, flags, &kNv12Input, &kH264Output, query.Get(), &array, &count);
    adoptActivations(array, SUCCEEDED(hr) ? count : 0, activations);
    return hr;
}
