/*
 * Decodes JPEG bytes with WIC into tightly packed BGRA pixels, so tests can inspect an encoded
 * picture. decodeImage enters COM around decode, which stops at the first failed step and names it
 * in error.
 */
#include "testing/win/wic_decode.h"

#include <windows.h>

#include <shlwapi.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>

using Microsoft::WRL::ComPtr;

namespace {

// For example, E_FAIL from GetFrame gives "GetFrame: 0x80004005". On success error is left
// untouched.
bool check(HRESULT hr, const char* step, std::string& error) {
    if (SUCCEEDED(hr))
        return true;
    char text[128];
    std::snprintf(text, sizeof text, "%s: 0x%08lX", step, static_cast<unsigned long>(hr));
    error = text;
    return false;
}

bool decode(const uint8_t* data, size_t size, DecodedImage& image, std::string& error) {
    ComPtr<IWICImagingFactory> factory;
    if (!check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
               "factory", error))
        return false;
    ComPtr<IStream> stream;
    *stream.ReleaseAndGetAddressOf() =
        SHCreateMemStream(data, static_cast<UINT>(size));  // adopted, not Attach (it AddRefs)
    if (!stream) {
        error = "SHCreateMemStream";
        return false;
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (!check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
               "CreateDecoderFromStream", error))
        return false;
    GUID container{};
    if (!check(decoder->GetContainerFormat(&container), "GetContainerFormat", error))
        return false;
    // WIC picks a decoder by content, so a PNG would get this far and decode without complaint.
    if (container != GUID_ContainerFormatJpeg) {
        error = "not a JPEG file";
        return false;
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    if (!check(decoder->GetFrame(0, &frame), "GetFrame", error))
        return false;
    UINT width = 0, height = 0;
    if (!check(frame->GetSize(&width, &height), "GetSize", error))
        return false;
    ComPtr<IWICBitmapSource> bgra;
    if (!check(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), &bgra), "WICConvertBitmapSource",
               error))
        return false;
    // Up to here a failure leaves image as the caller passed it.
    image.width = width;
    image.height = height;
    // Four bytes per pixel without row padding: 10 by 2 pixels take 80 bytes with a stride of 40.
    // The cast makes the product size_t rather than 32-bit.
    image.bgra.assign(static_cast<size_t>(width) * height * 4, 0);
    return check(bgra->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.bgra.size()), image.bgra.data()),
                 "CopyPixels", error);
}

}  // namespace

bool decodeImage(const uint8_t* data, size_t size, DecodedImage& image, std::string& error) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // A separate function, so its ComPtrs are released before CoUninitialize.
    const bool ok = decode(data, size, image, error);
    // S_FALSE also needs balancing. RPC_E_CHANGED_MODE means the thread is already in COM under
    // another model, and there is nothing to undo.
    if (com == S_OK || com == S_FALSE)
        CoUninitialize();
    return ok;
}
