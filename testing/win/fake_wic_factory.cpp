/*
 * Puts a chain of forwarding wrappers between the code under test and the system's WIC, reached
 * through an ordinary CoCreateInstance call. ScopedFakeWicFactory registers a class object, which
 * makes a factory wrapper per creation; that factory wraps the encoders it creates, and an encoder
 * wraps the options bag of a new frame. They share one WicScript by reference: scripted steps ask
 * it for a failure before forwarding, and bag writes and converter requests are recorded in it.
 * Objects outside this chain, such as frames, converters and bitmaps, are the system's own, so
 * real encoding still takes place.
 */
#include "testing/win/fake_wic_factory.h"

#include <atomic>

#include "testing/win/query_interface.h"

using Microsoft::WRL::ComPtr;

namespace {

// Reference counting for the test's COM objects. They are made with new and free themselves on their last
// Release, as COM requires.
template <typename Interface>
class ComObject : public Interface {
  public:
    // Must be virtual: Release deletes through this base, and the derived destructor has to run to
    // release the wrapped system object held in its ComPtr.
    virtual ~ComObject() = default;
    // Answers to IUnknown and the one wrapped interface. A newer or sibling interface gets
    // E_NOINTERFACE even if the system object behind the wrapper has it, so a caller cannot slip
    // past the wrapper by asking for one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return answerQueryInterface<Interface>(this, isOneOf(iid, {__uuidof(IUnknown), __uuidof(Interface)}), out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone once delete this has run. The
        // atomic decrement also means that just one caller sees zero.
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

  private:
    // Starts at one, so the creator already owns a reference. Whoever calls new must pass that
    // reference on or put it in a ComPtr without a further AddRef; otherwise the count never
    // returns to zero.
    std::atomic<ULONG> references_{1};
};

// Interface is deduced from the wrapper's ComObject base, so a ScriptedEncoder pointer and an
// IWICBitmapEncoder out pointer fit without a cast. No AddRef happens here: the count stays at one
// and the caller's Release frees the object.
template <typename Interface>
HRESULT handOut(ComObject<Interface>* object, Interface** out) {
    *out = object;  // the object's first reference goes to the caller
    return S_OK;
}

// Wraps the encoder options bag so that a test can see which options were set, while the real bag
// keeps the values.
class RecordingPropertyBag : public ComObject<IPropertyBag2> {
  public:
    RecordingPropertyBag(ComPtr<IPropertyBag2> inner, WicScript& script) : inner_(std::move(inner)), script_(script) {}
    // Forwarded unrecorded, so whoever reads the options through the wrapper gets what the real
    // bag holds.
    HRESULT STDMETHODCALLTYPE
    Read(ULONG count, PROPBAG2* bag, IErrorLog* log, VARIANT* values, HRESULT* errors) override {
        return inner_->Read(count, bag, log, values, errors);
    }
    HRESULT STDMETHODCALLTYPE Write(ULONG count, PROPBAG2* bag, VARIANT* values) override {
        // Entries are recorded before the write is forwarded, so an option the system rejects
        // still appears in the script. A VT_R4 value of 0.5 is stored as its name, VT_R4 and 0.5;
        // a property of another type keeps its name and type but gets 0.0, since fltVal is not the
        // active union member then. A null name becomes an empty string because a wstring cannot
        // be built from null.
        for (ULONG i = 0; i < count; ++i)
            script_.written.push_back({bag[i].pstrName ? bag[i].pstrName : L"", values[i].vt,
                                       values[i].vt == VT_R4 ? values[i].fltVal : 0.0f});
        return inner_->Write(count, bag, values);
    }
    HRESULT STDMETHODCALLTYPE CountProperties(ULONG* count) override { return inner_->CountProperties(count); }
    HRESULT STDMETHODCALLTYPE GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* bag, ULONG* got) override {
        return inner_->GetPropertyInfo(first, count, bag, got);
    }
    HRESULT STDMETHODCALLTYPE LoadObject(LPCOLESTR name, DWORD hint, IUnknown* object, IErrorLog* log) override {
        return inner_->LoadObject(name, hint, object, log);
    }

  private:
    ComPtr<IPropertyBag2> inner_;
    WicScript& script_;
};

// Encoder wrapper that can fail at three steps of writing a file: Initialize, CreateNewFrame and
// Commit. The frame it returns is the system's own, so the calls made on that frame are neither
// recorded nor scripted.
class ScriptedEncoder : public ComObject<IWICBitmapEncoder> {
  public:
    ScriptedEncoder(ComPtr<IWICBitmapEncoder> inner, WicScript& script) : inner_(std::move(inner)), script_(script) {}
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICBitmapEncoderCacheOption cache) override {
        // The same pattern guards each scripted call: an entry with a failing HRESULT is returned
        // as it stands and the system is not called. A missing entry reads as S_OK, and an entry
        // holding a success code such as S_FALSE does not stop the call either.
        if (FAILED(script_.failure("Initialize")))
            return script_.failure("Initialize");
        return inner_->Initialize(stream, cache);
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override { return inner_->GetContainerFormat(format); }
    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo** info) override {
        return inner_->GetEncoderInfo(info);
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT count, IWICColorContext** contexts) override {
        return inner_->SetColorContexts(count, contexts);
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette* palette) override { return inner_->SetPalette(palette); }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource* thumbnail) override {
        return inner_->SetThumbnail(thumbnail);
    }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource* preview) override { return inner_->SetPreview(preview); }
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override {
        if (FAILED(script_.failure("CreateNewFrame")))
            return script_.failure("CreateNewFrame");
        // The system's bag is caught in a local first, so the caller receives the recording
        // wrapper in its place.
        ComPtr<IPropertyBag2> bag;
        // A caller may pass null when it wants no options; that null is passed on, so no bag is
        // made just to be wrapped.
        const HRESULT hr = inner_->CreateNewFrame(frame, options ? &bag : nullptr);
        // The caller's options pointer is written only after success. The new wrapper's first
        // reference becomes the caller's, and the wrapper takes its own reference to the real bag,
        // which therefore outlives the local. If the system succeeds without giving a bag, the
        // caller gets null.
        if (SUCCEEDED(hr) && options)
            *options = bag ? new RecordingPropertyBag(bag, script_) : nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        // A scripted failure here comes after the earlier steps really ran, so the stream may
        // already hold data when the caller sees the error.
        if (FAILED(script_.failure("Commit")))
            return script_.failure("Commit");
        return inner_->Commit();
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        return inner_->GetMetadataQueryWriter(writer);
    }

  private:
    ComPtr<IWICBitmapEncoder> inner_;
    WicScript& script_;
};

// Factory wrapper. It can fail three creation calls, counts format converters and wraps encoders;
// whatever else it creates is returned unwrapped.
class ScriptedFactory : public ComObject<IWICImagingFactory> {
  public:
    ScriptedFactory(ComPtr<IWICImagingFactory> inner, WicScript& script) : inner_(std::move(inner)), script_(script) {}

    // Both failure paths return before out is written, so the caller's pointer keeps its earlier
    // value. On success the caller holds the wrapper, and the wrapper holds the system's encoder.
    HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID container, const GUID* vendor, IWICBitmapEncoder** out) override {
        if (FAILED(script_.failure("CreateEncoder")))
            return script_.failure("CreateEncoder");
        ComPtr<IWICBitmapEncoder> encoder;
        const HRESULT hr = inner_->CreateEncoder(container, vendor, &encoder);
        if (FAILED(hr))
            return hr;
        return handOut(new ScriptedEncoder(encoder, script_), out);
    }
    HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** out) override {
        // Counted before the script is asked, so a request that is made to fail still counts: one
        // failed and one successful call give 2.
        ++script_.formatConverters;
        if (FAILED(script_.failure("CreateFormatConverter")))
            return script_.failure("CreateFormatConverter");
        return inner_->CreateFormatConverter(out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT width,
                                                     UINT height,
                                                     REFWICPixelFormatGUID format,
                                                     UINT stride,
                                                     UINT size,
                                                     BYTE* buffer,
                                                     IWICBitmap** out) override {
        if (FAILED(script_.failure("CreateBitmapFromMemory")))
            return script_.failure("CreateBitmapFromMemory");
        return inner_->CreateBitmapFromMemory(width, height, format, stride, size, buffer, out);
    }

    // Everything else goes straight to the system's factory.
    HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR name,
                                                        const GUID* vendor,
                                                        DWORD access,
                                                        WICDecodeOptions options,
                                                        IWICBitmapDecoder** out) override {
        return inner_->CreateDecoderFromFilename(name, vendor, access, options, out);
    }
    // Decoding is not scripted. When decodeImage runs in the apartment where the fake is
    // registered, its factory is this wrapper too, and its stream reaches the system's decoder
    // through here.
    HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IStream* stream,
                                                      const GUID* vendor,
                                                      WICDecodeOptions options,
                                                      IWICBitmapDecoder** out) override {
        return inner_->CreateDecoderFromStream(stream, vendor, options, out);
    }
    HRESULT STDMETHODCALLTYPE CreateDecoderFromFileHandle(ULONG_PTR file,
                                                          const GUID* vendor,
                                                          WICDecodeOptions options,
                                                          IWICBitmapDecoder** out) override {
        return inner_->CreateDecoderFromFileHandle(file, vendor, options, out);
    }
    HRESULT STDMETHODCALLTYPE CreateComponentInfo(REFCLSID component, IWICComponentInfo** out) override {
        return inner_->CreateComponentInfo(component, out);
    }
    HRESULT STDMETHODCALLTYPE CreateDecoder(REFGUID container, const GUID* vendor, IWICBitmapDecoder** out) override {
        return inner_->CreateDecoder(container, vendor, out);
    }
    HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** out) override { return inner_->CreatePalette(out); }
    HRESULT STDMETHODCALLTYPE CreateBitmapScaler(IWICBitmapScaler** out) override {
        return inner_->CreateBitmapScaler(out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapClipper(IWICBitmapClipper** out) override {
        return inner_->CreateBitmapClipper(out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(IWICBitmapFlipRotator** out) override {
        return inner_->CreateBitmapFlipRotator(out);
    }
    HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** out) override { return inner_->CreateStream(out); }
    HRESULT STDMETHODCALLTYPE CreateColorContext(IWICColorContext** out) override {
        return inner_->CreateColorContext(out);
    }
    HRESULT STDMETHODCALLTYPE CreateColorTransformer(IWICColorTransform** out) override {
        return inner_->CreateColorTransformer(out);
    }
    // Unlike CreateBitmapFromMemory, this call does not ask the script, so an entry under its name
    // has no effect. The same holds for the other bitmap creators below.
    HRESULT STDMETHODCALLTYPE CreateBitmap(UINT width,
                                           UINT height,
                                           REFWICPixelFormatGUID format,
                                           WICBitmapCreateCacheOption option,
                                           IWICBitmap** out) override {
        return inner_->CreateBitmap(width, height, format, option, out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* source,
                                                     WICBitmapCreateCacheOption option,
                                                     IWICBitmap** out) override {
        return inner_->CreateBitmapFromSource(source, option, out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromSourceRect(IWICBitmapSource* source,
                                                         UINT x,
                                                         UINT y,
                                                         UINT width,
                                                         UINT height,
                                                         IWICBitmap** out) override {
        return inner_->CreateBitmapFromSourceRect(source, x, y, width, height, out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromHBITMAP(HBITMAP bitmap,
                                                      HPALETTE palette,
                                                      WICBitmapAlphaChannelOption options,
                                                      IWICBitmap** out) override {
        return inner_->CreateBitmapFromHBITMAP(bitmap, palette, options, out);
    }
    HRESULT STDMETHODCALLTYPE CreateBitmapFromHICON(HICON icon, IWICBitmap** out) override {
        return inner_->CreateBitmapFromHICON(icon, out);
    }
    HRESULT STDMETHODCALLTYPE CreateComponentEnumerator(DWORD types, DWORD options, IEnumUnknown** out) override {
        return inner_->CreateComponentEnumerator(types, options, out);
    }
    HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* decoder,
                                                                   IWICFastMetadataEncoder** out) override {
        return inner_->CreateFastMetadataEncoderFromDecoder(decoder, out);
    }
    HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* frame,
                                                                       IWICFastMetadataEncoder** out) override {
        return inner_->CreateFastMetadataEncoderFromFrameDecode(frame, out);
    }
    HRESULT STDMETHODCALLTYPE CreateQueryWriter(REFGUID format,
                                                const GUID* vendor,
                                                IWICMetadataQueryWriter** out) override {
        return inner_->CreateQueryWriter(format, vendor, out);
    }
    HRESULT STDMETHODCALLTYPE CreateQueryWriterFromReader(IWICMetadataQueryReader* reader,
                                                          const GUID* vendor,
                                                          IWICMetadataQueryWriter** out) override {
        return inner_->CreateQueryWriterFromReader(reader, vendor, out);
    }

  private:
    ComPtr<IWICImagingFactory> inner_;
    WicScript& script_;
};

// The class object COM calls for each creation while the registration lasts. The factories it
// makes are separate objects but share one system factory and one script, so records from several
// creations add up in the same place.
class ScriptedClassFactory : public ComObject<IClassFactory> {
  public:
    ScriptedClassFactory(ComPtr<IWICImagingFactory> system, WicScript& script)
        : system_(std::move(system)), script_(script) {}
    // The out pointer is cleared first, so the refusals below leave the caller with null.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // CoCreateInstance passes the class object's error back to its caller, so this entry looks
        // to the code under test as if WIC itself could not be created.
        if (FAILED(script_.failure("CoCreateInstance")))
            return script_.failure("CoCreateInstance");
        ComPtr<IWICImagingFactory> factory;
        *factory.ReleaseAndGetAddressOf() = new ScriptedFactory(system_, script_);  // adopted, not Attach (it AddRefs)
        // The new factory's count goes from one to two here, then back to one when the local
        // ComPtr lets go, leaving the caller as sole owner. For an unknown interface the count
        // stays at one and the factory is freed on return.
        return factory->QueryInterface(iid, out);
    }
    // The class object lives in the running test and is held by its registration, so there is no
    // server to keep loaded.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    // Each ScriptedFactory takes its own reference to this, so factories already handed out keep
    // working after the class object is revoked.
    ComPtr<IWICImagingFactory> system_;
    WicScript& script_;
};

}  // namespace

ScopedFakeWicFactory::ScopedFakeWicFactory(WicScript& script) {
    // The system's factory is made before the registration, so that it is the real one.
    ComPtr<IWICImagingFactory> system;
    // One field carries the result of both steps, so registration() reports whichever failed, and
    // the destructor can tell whether there is anything to revoke. Once the class object is
    // registered, this same call would return the wrapper, which would then forward to itself.
    registration_ = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&system));
    if (FAILED(registration_))
        return;
    ComPtr<IClassFactory> classFactory;
    *classFactory.ReleaseAndGetAddressOf() =
        new ScriptedClassFactory(system, script);  // adopted, not Attach (it AddRefs)
    // COM takes its own reference to the class object, which keeps it alive after the local ComPtr
    // is gone. REGCLS_MULTIPLEUSE lets one registration serve repeated creations; with single use,
    // a second CoCreateInstance would no longer find it.
    registration_ = CoRegisterClassObject(CLSID_WICImagingFactory, classFactory.Get(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_);
}

// Must run in the apartment that registered the class object, and before that thread leaves COM.
// The cookie means something only after a successful registration, hence the check.
ScopedFakeWicFactory::~ScopedFakeWicFactory() {
    if (SUCCEEDED(registration_))
        CoRevokeClassObject(cookie_);
}
