#include "testing/win/fake_video_processing.h"

#include <cstring>
#include <utility>

#include "base/error_text.h"
#include "testing/win/fake_output_duplication.h"
#include "testing/win/query_interface.h"

using Microsoft::WRL::ComPtr;

namespace {

// Answered only by FakeTexture, so that the context can tell the double's textures from Wine's.
constexpr GUID kFakeTextureId = {0x6b1f0c4e, 0x2d7a, 0x4c59, {0x9e, 0x31, 0x5a, 0x0c, 0x8d, 0x44, 0x17, 0xb2}};
// The private-data slot of the destruction witness on real textures.
constexpr GUID kWitnessSlot = {0x0e3c7d21, 0x94b6, 0x4f0a, {0xa8, 0x5d, 0x3e, 0x61, 0xc2, 0x7f, 0x90, 0x4b}};

// The IUnknown, ID3D11DeviceChild and lifetime parts of the heap doubles.
template <class Interface>
class HeapChild : public Interface {
  public:
    HeapChild(FakeVideoLog& log, ID3D11Device* owner, std::string label)
        : log_(log), owner_(owner), label_(std::move(label)) {
        ++log_.liveObjects;
    }
    virtual ~HeapChild() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const bool knows =
            isOneOf(riid, {__uuidof(IUnknown), __uuidof(ID3D11DeviceChild), __uuidof(Interface)}) || answers(riid);
        return answerQueryInterface<Interface>(this, knows, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            log_.events.push_back("destroyed " + label_);
            --log_.liveObjects;
            delete this;
        }
        return left;
    }
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
        *device = owner_;
        if (owner_)
            owner_->AddRef();
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return DXGI_ERROR_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

  protected:
    virtual bool answers(REFIID) const { return false; }

  private:
    FakeVideoLog& log_;
    ID3D11Device* owner_;
    std::string label_;
    ULONG references_ = 1;
};

class FakeEnumerator final : public HeapChild<ID3D11VideoProcessorEnumerator> {
  public:
    FakeEnumerator(FakeVideoLog& log,
                   ID3D11Device* owner,
                   std::string label,
                   FakeVideoDevice& video,
                   const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& content)
        : HeapChild(log, owner, std::move(label)), video_(video), content_(content) {}

    HRESULT STDMETHODCALLTYPE GetVideoProcessorContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* content) override {
        *content = content_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) override {
        return video_.checkFormat(format, flags);
    }
    HRESULT STDMETHODCALLTYPE GetVideoProcessorCaps(D3D11_VIDEO_PROCESSOR_CAPS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE
    GetVideoProcessorRateConversionCaps(UINT, D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetVideoProcessorCustomRate(UINT, UINT, D3D11_VIDEO_PROCESSOR_CUSTOM_RATE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetVideoProcessorFilterRange(D3D11_VIDEO_PROCESSOR_FILTER,
                                                           D3D11_VIDEO_PROCESSOR_FILTER_RANGE*) override {
        return E_NOTIMPL;
    }

  private:
    FakeVideoDevice& video_;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content_;
};

class FakeProcessor final : public HeapChild<ID3D11VideoProcessor> {
  public:
    FakeProcessor(FakeVideoLog& log,
                  ID3D11Device* owner,
                  std::string label,
                  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& content)
        : HeapChild(log, owner, std::move(label)), content_(content) {}
    void STDMETHODCALLTYPE GetContentDesc(D3D11_VIDEO_PROCESSOR_CONTENT_DESC* content) override { *content = content_; }
    void STDMETHODCALLTYPE GetRateConversionCaps(D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS* caps) override {
        *caps = D3D11_VIDEO_PROCESSOR_RATE_CONVERSION_CAPS{};
    }

  private:
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content_;
};

// A view that names its resource without holding a reference to it (see the header).
template <class Interface, class Desc>
class FakeView final : public HeapChild<Interface> {
  public:
    FakeView(FakeVideoLog& log, ID3D11Device* owner, std::string label, ID3D11Resource* resource, const Desc& desc)
        : HeapChild<Interface>(log, owner, std::move(label)), resource_(resource), desc_(desc) {}
    void STDMETHODCALLTYPE GetResource(ID3D11Resource** resource) override {
        *resource = resource_;
        if (resource_)
            resource_->AddRef();
    }
    void STDMETHODCALLTYPE GetDesc(Desc* desc) override { *desc = desc_; }

  protected:
    bool answers(REFIID riid) const override { return riid == __uuidof(ID3D11View); }

  private:
    ID3D11Resource* resource_;
    Desc desc_;
};

using FakeInputView = FakeView<ID3D11VideoProcessorInputView, D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC>;
using FakeOutputView = FakeView<ID3D11VideoProcessorOutputView, D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC>;

// An NV12 texture that Wine refused to make: it has a description and nothing else.
class FakeTexture final : public HeapChild<ID3D11Texture2D> {
  public:
    FakeTexture(FakeVideoLog& log, ID3D11Device* owner, std::string label, const D3D11_TEXTURE2D_DESC& desc)
        : HeapChild(log, owner, std::move(label)), desc_(desc) {}
    void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
        *dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
    }
    void STDMETHODCALLTYPE SetEvictionPriority(UINT priority) override { eviction_ = priority; }
    UINT STDMETHODCALLTYPE GetEvictionPriority() override { return eviction_; }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = desc_; }

  protected:
    bool answers(REFIID riid) const override { return riid == __uuidof(ID3D11Resource) || riid == kFakeTextureId; }

  private:
    D3D11_TEXTURE2D_DESC desc_;
    UINT eviction_ = 0;
};

bool isFakeTexture(ID3D11Resource* resource) {
    if (!resource)
        return false;
    void* fake = nullptr;
    if (FAILED(resource->QueryInterface(kFakeTextureId, &fake)) || !fake)
        return false;
    static_cast<IUnknown*>(fake)->Release();
    return true;
}

// Lives in a real texture's private data; Wine releases it when it destroys the texture.
class DestructionWitness final : public IUnknown {
  public:
    DestructionWitness(FakeVideoLog& log, std::string label) : log_(log), label_(std::move(label)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return answerQueryInterface<IUnknown>(this, riid == __uuidof(IUnknown), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            log_.events.push_back("destroyed " + label_);
            delete this;
        }
        return left;
    }

  private:
    FakeVideoLog& log_;
    std::string label_;
    ULONG references_ = 1;
};

// The wrappers' answer for the video interface Wine lacks: the scripted failure (or null), or the test-owned
// video double.
template <class Interface>
HRESULT handOutVideo(const FakeAnswer& answer, Interface* video, int& handouts, void** object) {
    *object = nullptr;
    if (FAILED(answer.result) || answer.null)
        return answer.result;
    video->AddRef();
    ++handouts;
    *object = video;
    return S_OK;
}

template <class Object>
HRESULT answerWith(const FakeAnswer& answer, Object* made, Object** out) {
    *out = nullptr;
    if (FAILED(answer.result) || answer.null) {
        made->Release();
        return answer.result;
    }
    *out = made;
    return S_OK;
}

}  // namespace

// FakeVideoContext

uint32_t FakeVideoContext::ColorSpaceCall::bits() const {
    uint32_t value = 0;
    static_assert(sizeof value == sizeof space);
    std::memcpy(&value, &space, sizeof value);
    return value;
}

HRESULT FakeVideoContext::QueryInterface(REFIID riid, void** object) {
    const bool knows = isOneOf(riid, {__uuidof(IUnknown), __uuidof(ID3D11DeviceChild), __uuidof(ID3D11VideoContext)});
    return answerQueryInterface<ID3D11VideoContext>(this, knows, object);
}

ULONG FakeVideoContext::Release() {
    if (--references_ == 1)
        log_.events.push_back("released videoContext");
    return references_;
}

void FakeVideoContext::GetDevice(ID3D11Device** device) {
    *device = nullptr;
}

void FakeVideoContext::VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor,
                                                         WINBOOL enable,
                                                         const RECT* rect) {
    log_.events.push_back("VideoProcessorSetOutputTargetRect");
    targetRects.push_back(RectCall{processor, UINT_MAX, enable, rect ? *rect : RECT{}});
}

void FakeVideoContext::VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* processor,
                                                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) {
    log_.events.push_back("VideoProcessorSetOutputColorSpace");
    outputColorSpaces.push_back(ColorSpaceCall{processor, UINT_MAX, *space});
}

void FakeVideoContext::VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* processor,
                                                          UINT stream,
                                                          D3D11_VIDEO_FRAME_FORMAT format) {
    log_.events.push_back("VideoProcessorSetStreamFrameFormat");
    frameFormats.push_back(StreamValueCall{processor, stream, static_cast<int>(format)});
}

void FakeVideoContext::VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* processor,
                                                         UINT stream,
                                                         const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) {
    log_.events.push_back("VideoProcessorSetStreamColorSpace");
    streamColorSpaces.push_back(ColorSpaceCall{processor, stream, *space});
}

void FakeVideoContext::VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor* processor,
                                                         UINT stream,
                                                         D3D11_VIDEO_PROCESSOR_OUTPUT_RATE rate,
                                                         WINBOOL repeat,
                                                         const DXGI_RATIONAL* customRate) {
    log_.events.push_back("VideoProcessorSetStreamOutputRate");
    outputRates.push_back(OutputRateCall{processor, stream, rate, repeat, customRate != nullptr});
}

void FakeVideoContext::VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                         UINT stream,
                                                         WINBOOL enable,
                                                         const RECT* rect) {
    log_.events.push_back("VideoProcessorSetStreamSourceRect");
    sourceRects.push_back(RectCall{processor, stream, enable, rect ? *rect : RECT{}});
}

void FakeVideoContext::VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor,
                                                       UINT stream,
                                                       WINBOOL enable,
                                                       const RECT* rect) {
    log_.events.push_back("VideoProcessorSetStreamDestRect");
    destRects.push_back(RectCall{processor, stream, enable, rect ? *rect : RECT{}});
}

void FakeVideoContext::VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                 UINT stream,
                                                                 WINBOOL enable) {
    log_.events.push_back("VideoProcessorSetStreamAutoProcessingMode");
    autoProcessing.push_back(StreamValueCall{processor, stream, enable});
}

HRESULT FakeVideoContext::VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                            ID3D11VideoProcessorOutputView* view,
                                            UINT frame,
                                            UINT streamCount,
                                            const D3D11_VIDEO_PROCESSOR_STREAM* streams) {
    log_.events.push_back("VideoProcessorBlt");
    BltCall call{processor, view, frame, {}};
    if (streams)
        call.streams.assign(streams, streams + streamCount);
    blts.push_back(std::move(call));
    if (bltResults.empty())
        return S_OK;
    const HRESULT hr = bltResults.front();
    bltResults.pop_front();
    return hr;
}

// FakeVideoDevice

HRESULT FakeVideoDevice::QueryInterface(REFIID riid, void** object) {
    const bool knows = isOneOf(riid, {__uuidof(IUnknown), __uuidof(ID3D11VideoDevice)});
    return answerQueryInterface<ID3D11VideoDevice>(this, knows, object);
}

ULONG FakeVideoDevice::Release() {
    if (--references_ == 1)
        log_.events.push_back("released videoDevice");
    return references_;
}

HRESULT FakeVideoDevice::CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                        ID3D11VideoProcessorEnumerator** enumerator) {
    contents.push_back(*desc);
    auto* made = new FakeEnumerator(log_, owner_, "enumerator#" + std::to_string(enumerators.size()), *this, *desc);
    const HRESULT hr = answerWith<ID3D11VideoProcessorEnumerator>(enumeratorAnswer, made, enumerator);
    enumerators.push_back(*enumerator);
    return hr;
}

HRESULT FakeVideoDevice::checkFormat(DXGI_FORMAT format, UINT* flags) {
    checkedFormats.push_back(format);
    auto it = formats.find(format);
    if (it == formats.end()) {
        *flags = 0;
        return E_INVALIDARG;
    }
    *flags = it->second.flags;
    return it->second.result;
}

HRESULT FakeVideoDevice::CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                              UINT rateConversionIndex,
                                              ID3D11VideoProcessor** processor) {
    rateConversionIndexes.push_back(rateConversionIndex);
    processorEnumerators.push_back(enumerator);
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    if (enumerator)
        enumerator->GetVideoProcessorContentDesc(&content);
    auto* made = new FakeProcessor(log_, owner_, "processor#" + std::to_string(processors.size()), content);
    const HRESULT hr = answerWith<ID3D11VideoProcessor>(processorAnswer, made, processor);
    processors.push_back(*processor);
    return hr;
}

HRESULT FakeVideoDevice::CreateVideoProcessorInputView(ID3D11Resource* resource,
                                                       ID3D11VideoProcessorEnumerator* enumerator,
                                                       const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                                       ID3D11VideoProcessorInputView** view) {
    auto* made = new FakeInputView(log_, owner_, "inputView#" + std::to_string(inputViews.size()), resource, *desc);
    const HRESULT hr = answerWith<ID3D11VideoProcessorInputView>(inputViewAnswer, made, view);
    inputViews.push_back(ViewCall{resource, enumerator, *desc, {}, *view});
    return hr;
}

HRESULT FakeVideoDevice::CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                                        ID3D11VideoProcessorEnumerator* enumerator,
                                                        const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                                        ID3D11VideoProcessorOutputView** view) {
    FakeAnswer answer;
    if (!outputViewAnswers.empty()) {
        answer = outputViewAnswers.front();
        outputViewAnswers.pop_front();
    }
    auto* made = new FakeOutputView(log_, owner_, "outputView#" + std::to_string(outputViews.size()), resource, *desc);
    const HRESULT hr = answerWith<ID3D11VideoProcessorOutputView>(answer, made, view);
    outputViews.push_back(ViewCall{resource, enumerator, {}, *desc, *view});
    return hr;
}

// FakeD3D11Device

FakeD3D11Device::FakeD3D11Device(ComPtr<ID3D11Device> real, FakeVideoLog& log)
    : ForwardingDevice(std::move(real)), video(log, this), log_(log) {}

HRESULT FakeD3D11Device::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    if (isOneOf(riid, {__uuidof(IUnknown), __uuidof(ID3D11Device)}))
        return answerQueryInterface<ID3D11Device>(this, true, object);
    if (riid == __uuidof(ID3D11VideoDevice))
        return handOutVideo<ID3D11VideoDevice>(videoDeviceAnswer, &video, videoHandouts, object);
    // Anything else is Wine's own answer (an object with its own identity).
    return real_->QueryInterface(riid, object);
}

HRESULT FakeD3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                         const D3D11_SUBRESOURCE_DATA* initialData,
                                         ID3D11Texture2D** texture) {
    if (!desc || !texture)
        return E_INVALIDARG;
    *texture = nullptr;
    TextureCall call{*desc, S_OK, S_OK, false, nullptr, "texture#" + std::to_string(textures.size())};
    if (!textureResults.empty()) {
        call.scripted = textureResults.front();
        textureResults.pop_front();
    }
    if (FAILED(call.scripted)) {
        textures.push_back(call);
        return call.scripted;
    }
    HRESULT hr = real_->CreateTexture2D(desc, initialData, texture);
    call.wine = hr;
    if (FAILED(hr) && desc->Format == DXGI_FORMAT_NV12) {
        *texture = new FakeTexture(log_, this, call.label, *desc);
        call.doubled = true;
        hr = S_OK;
    } else if (SUCCEEDED(hr)) {
        auto* witness = new DestructionWitness(log_, call.label);
        (*texture)->SetPrivateDataInterface(kWitnessSlot, witness);
        witness->Release();  // the texture's reference, if it took one, keeps it
    }
    call.texture = *texture;
    textures.push_back(call);
    return hr;
}

// FakeD3D11Context

FakeD3D11Context::FakeD3D11Context(ComPtr<ID3D11DeviceContext> real, FakeVideoLog& log)
    : ForwardingContext(std::move(real)), video(log), log_(log) {}

HRESULT FakeD3D11Context::QueryInterface(REFIID riid, void** object) {
    if (!object)
        return E_POINTER;
    if (isOneOf(riid, {__uuidof(IUnknown), __uuidof(ID3D11DeviceChild), __uuidof(ID3D11DeviceContext)}))
        return answerQueryInterface<ID3D11DeviceContext>(this, true, object);
    if (riid == __uuidof(ID3D11VideoContext))
        return handOutVideo<ID3D11VideoContext>(videoContextAnswer, &video, videoHandouts, object);
    return real_->QueryInterface(riid, object);
}

void FakeD3D11Context::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
    log_.events.push_back("CopyResource");
    copies.push_back(CopyCall{destination, source});
    if (!isFakeTexture(destination) && !isFakeTexture(source))
        real_->CopyResource(destination, source);
}

void FakeD3D11Context::Flush() {
    log_.events.push_back("Flush");
    ++flushes;
    real_->Flush();
}

// FakeVideoRig

FakeVideoRig::FakeVideoRig() {
    HRESULT hr = E_FAIL;
    for (UINT flags : {UINT{D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT}, UINT{0}}) {
        hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, nullptr, 0, D3D11_SDK_VERSION,
                               &realDevice, nullptr, &realContext);
        if (SUCCEEDED(hr))
            break;
    }
    if (FAILED(hr)) {
        error = hresultFailure("D3D11CreateDevice", hr);
        return;
    }
    device = std::make_unique<FakeD3D11Device>(realDevice, log);
    context = std::make_unique<FakeD3D11Context>(realContext, log);
    ok = true;
}

FakeVideoRig::~FakeVideoRig() {
    context.reset();
    device.reset();
}

ComPtr<ID3D11Texture2D> FakeVideoRig::realTexture(uint32_t width, uint32_t height) {
    const D3D11_TEXTURE2D_DESC desc = FakeOutputDuplication::desktopImageDesc(width, height);
    ComPtr<ID3D11Texture2D> texture;
    realDevice->CreateTexture2D(&desc, nullptr, &texture);
    return texture;
}

ULONG FakeVideoRig::realDeviceReferences() const {
    realDevice->AddRef();
    return realDevice->Release();
}

ULONG FakeVideoRig::realContextReferences() const {
    realContext->AddRef();
    return realContext->Release();
}
