#include "encode/win/jpeg_tile_encoder.h"

#include <objbase.h>
#include <ocidl.h>
#include <shlwapi.h>

#include <cstring>

#include "base/error_text.h"

using Microsoft::WRL::ComPtr;

namespace {

bool failed(HRESULT hr, const char* step, std::string& error) {
    if (SUCCEEDED(hr))
        return false;
    error = wicFailure(step, static_cast<uint32_t>(hr));
    return true;
}

// Offers the quality to the encoder. Encoders that do not know the property (Wine's accepts and ignores it)
// still encode, so the result is not checked.
void writeImageQuality(IPropertyBag2* options, uint8_t quality) {
    PROPBAG2 option{};
    wchar_t name[] = L"ImageQuality";
    option.pstrName = name;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    options->Write(1, &option, &value);
    VariantClear(&value);
}

}  // namespace

JpegTileEncoder::~JpegTileEncoder() {
    // The factory must go before the apartment it lives in.
    factory_.Reset();
    if (comInitialised_)
        CoUninitialize();
}

bool JpegTileEncoder::init(std::string& error) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (com == S_OK || com == S_FALSE) {
        comInitialised_ = true;
    } else if (com == RPC_E_CHANGED_MODE) {
        // The session thread already lives in the multithreaded apartment; WIC works there as well, and that
        // initialisation is not ours to undo.
    } else {
        error = wicFailure("CoInitializeEx", static_cast<uint32_t>(com));
        return false;
    }

    ComPtr<IWICImagingFactory> factory;
    if (failed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
               "CoCreateInstance(WICImagingFactory)", error))
        return false;
    factory_ = std::move(factory);
    return true;
}

bool JpegTileEncoder::encode(const uint8_t* pixels,
                             uint32_t stride,
                             uint32_t frameHeight,
                             const Rect& rect,
                             int /*format*/,
                             uint8_t quality,
                             EncodedTile& tile,
                             std::string& error) {
    if (!factory_) {
        error = "encoder is not initialised";
        return false;
    }
    // Computed in 64 bits: the difference of two i32 can overflow.
    const int64_t wide = static_cast<int64_t>(rect.right) - rect.left;
    const int64_t high = static_cast<int64_t>(rect.bottom) - rect.top;
    if (wide <= 0 || high <= 0) {
        error = "empty region";
        return false;
    }
    if (rect.left < 0 || rect.top < 0 || static_cast<int64_t>(rect.bottom) > frameHeight) {
        error = "region is outside the surface";
        return false;
    }
    const UINT width = static_cast<UINT>(wide);
    const UINT height = static_cast<UINT>(high);
    const size_t rowBytes = static_cast<size_t>(width) * 4;

    scratch_.resize(rowBytes * height);
    for (UINT y = 0; y < height; ++y) {
        const uint8_t* source =
            pixels + (static_cast<size_t>(rect.top) + y) * stride + static_cast<size_t>(rect.left) * 4;
        std::memcpy(scratch_.data() + y * rowBytes, source, rowBytes);
    }

    ComPtr<IStream> stream;
    // Adopts the stream's only reference; mingw-w64's ComPtr::Attach would add a second one and leak it.
    *stream.GetAddressOf() = SHCreateMemStream(nullptr, 0);
    if (!stream) {
        error = "SHCreateMemStream returned null";
        return false;
    }

    ComPtr<IWICBitmapEncoder> encoder;
    if (failed(factory_->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), "CreateEncoder", error))
        return false;
    if (failed(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "IWICBitmapEncoder::Initialize", error))
        return false;

    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (failed(encoder->CreateNewFrame(&frame, &options), "CreateNewFrame", error))
        return false;
    if (options)
        writeImageQuality(options.Get(), quality);
    if (failed(frame->Initialize(options.Get()), "IWICBitmapFrameEncode::Initialize", error))
        return false;
    if (failed(frame->SetSize(width, height), "SetSize", error))
        return false;

    // The encoder may answer with the format it will really write (Wine's JPEG encoder says 24bppBGR).
    WICPixelFormatGUID written = GUID_WICPixelFormat32bppBGRA;
    if (failed(frame->SetPixelFormat(&written), "SetPixelFormat", error))
        return false;

    ComPtr<IWICBitmap> bitmap;
    if (failed(
            factory_->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, static_cast<UINT>(rowBytes),
                                             static_cast<UINT>(scratch_.size()), scratch_.data(), &bitmap),
            "CreateBitmapFromMemory", error))
        return false;

    ComPtr<IWICBitmapSource> source = bitmap;
    ComPtr<IWICFormatConverter> converter;
    if (std::memcmp(&written, &GUID_WICPixelFormat32bppBGRA, sizeof written) != 0) {
        if (failed(factory_->CreateFormatConverter(&converter), "CreateFormatConverter", error))
            return false;
        if (failed(converter->Initialize(bitmap.Get(), written, WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom),
                   "IWICFormatConverter::Initialize", error))
            return false;
        source = converter;
    }

    if (failed(frame->WriteSource(source.Get(), nullptr), "WriteSource", error))
        return false;
    if (failed(frame->Commit(), "IWICBitmapFrameEncode::Commit", error))
        return false;
    if (failed(encoder->Commit(), "IWICBitmapEncoder::Commit", error))
        return false;

    STATSTG stat{};
    if (failed(stream->Stat(&stat, STATFLAG_NONAME), "IStream::Stat", error))
        return false;
    const LARGE_INTEGER start{};
    if (failed(stream->Seek(start, STREAM_SEEK_SET, nullptr), "IStream::Seek", error))
        return false;

    const ULONG size = static_cast<ULONG>(stat.cbSize.QuadPart);
    tile.bytes.resize(size);
    ULONG read = 0;
    const HRESULT readResult = stream->Read(tile.bytes.data(), size, &read);
    if (FAILED(readResult) || read < size) {
        // A short read is a failure even when Read reported success; the text carries what Read returned.
        error = wicFailure("IStream::Read", static_cast<uint32_t>(readResult));
        return false;
    }

    tile.rect = rect;
    return true;
}
