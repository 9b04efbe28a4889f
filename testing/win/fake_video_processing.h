#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/win/d3d11_forwarding.h"

// Doubles for the Direct3D 11 video processor, which Wine does not have (ID3D11VideoDevice and
// ID3D11VideoContext answer E_NOINTERFACE). FakeD3D11Device and FakeD3D11Context wrap Wine's real device and
// immediate context and forward every Direct3D 11 call to them, so textures, copies and flushes are real; they
// also answer QueryInterface for ID3D11VideoDevice / ID3D11VideoContext with a scripted FakeVideoDevice /
// FakeVideoContext that records what it was asked.
//
// Lifetimes: the four objects above are owned by the test (members of one FakeVideoRig); their Release never
// deletes, so references() shows whether the code under test gave back what it took (1 is the test's own). The
// objects they hand out (enumerators, processors, views, NV12 textures Wine refused to make) live on the heap and
// delete themselves at their last Release. Unlike Direct3D 11, those views and processors hold no reference to
// their resource or enumerator, so FakeVideoLog::events shows the order in which the code under test released
// them. Real textures made through FakeD3D11Device carry a witness object in their private data, which Wine
// releases when it destroys the texture, so their destruction shows in the same log.

// What the doubles saw, in order: "CopyResource", "Flush", "VideoProcessorBlt", "VideoProcessorSet<what>" for
// each configuration call, "destroyed <label>" for heap doubles and witnessed textures, "released <label>" when a
// test-owned double is back to the test's own reference.
struct FakeVideoLog {
    std::vector<std::string> events;
    int liveObjects = 0;  // heap doubles not yet destroyed
    std::vector<std::string> since(size_t index) const {
        return {events.begin() + static_cast<std::ptrdiff_t>(index), events.end()};
    }
};

// A scripted answer for a call that hands out an object: a failure, or success with or without the object.
struct FakeAnswer {
    HRESULT result = S_OK;
    bool null = false;  // succeed but hand out null
    static FakeAnswer fail(HRESULT hr) { return FakeAnswer{hr, false}; }
    static FakeAnswer nullObject() { return FakeAnswer{S_OK, true}; }
};

class FakeVideoDevice;

class FakeVideoContext final : public StubVideoContext {
  public:
    explicit FakeVideoContext(FakeVideoLog& log) : log_(log) {}
    FakeVideoContext(const FakeVideoContext&) = delete;
    FakeVideoContext& operator=(const FakeVideoContext&) = delete;

    struct ColorSpaceCall {
        ID3D11VideoProcessor* processor;
        UINT stream;  // UINT_MAX for the output colour space
        D3D11_VIDEO_PROCESSOR_COLOR_SPACE space;
        uint32_t bits() const;  // the bit field as one value
    };
    struct RectCall {
        ID3D11VideoProcessor* processor;
        UINT stream;  // UINT_MAX for the output target rectangle
        BOOL enable;
        RECT rect;
    };
    struct StreamValueCall {  // frame format, auto-processing mode
        ID3D11VideoProcessor* processor;
        UINT stream;
        int value;
    };
    struct OutputRateCall {
        ID3D11VideoProcessor* processor;
        UINT stream;
        D3D11_VIDEO_PROCESSOR_OUTPUT_RATE rate;
        BOOL repeat;
        bool customRate;  // a custom rate was passed
    };
    struct BltCall {
        ID3D11VideoProcessor* processor;
        ID3D11VideoProcessorOutputView* view;
        UINT frame;
        std::vector<D3D11_VIDEO_PROCESSOR_STREAM> streams;
    };

    std::vector<ColorSpaceCall> streamColorSpaces, outputColorSpaces;
    std::vector<StreamValueCall> frameFormats, autoProcessing;
    std::vector<OutputRateCall> outputRates;
    std::vector<RectCall> sourceRects, destRects, targetRects;
    std::vector<BltCall> blts;
    std::deque<HRESULT> bltResults;  // one per VideoProcessorBlt, S_OK once used up

    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;
    void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;

    void STDMETHODCALLTYPE VideoProcessorSetOutputTargetRect(ID3D11VideoProcessor* processor,
                                                             WINBOOL enable,
                                                             const RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(ID3D11VideoProcessor* processor,
                                                             const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamFrameFormat(ID3D11VideoProcessor* processor,
                                                              UINT stream,
                                                              D3D11_VIDEO_FRAME_FORMAT format) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* processor,
                                                             UINT stream,
                                                             const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamOutputRate(ID3D11VideoProcessor* processor,
                                                             UINT stream,
                                                             D3D11_VIDEO_PROCESSOR_OUTPUT_RATE rate,
                                                             WINBOOL repeat,
                                                             const DXGI_RATIONAL* customRate) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                             UINT stream,
                                                             WINBOOL enable,
                                                             const RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor,
                                                           UINT stream,
                                                           WINBOOL enable,
                                                           const RECT* rect) override;
    void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                     UINT stream,
                                                                     WINBOOL enable) override;
    HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                                ID3D11VideoProcessorOutputView* view,
                                                UINT frame,
                                                UINT streamCount,
                                                const D3D11_VIDEO_PROCESSOR_STREAM* streams) override;

  private:
    FakeVideoLog& log_;
    ULONG references_ = 1;
};

// The video device: hands out heap doubles for the enumerator, the processor and the views.
class FakeVideoDevice final : public StubVideoDevice {
  public:
    FakeVideoDevice(FakeVideoLog& log, ID3D11Device* owner) : log_(log), owner_(owner) {}
    FakeVideoDevice(const FakeVideoDevice&) = delete;
    FakeVideoDevice& operator=(const FakeVideoDevice&) = delete;

    struct FormatAnswer {
        HRESULT result;
        UINT flags;
    };
    struct ViewCall {
        ID3D11Resource* resource;
        ID3D11VideoProcessorEnumerator* enumerator;
        D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC inputDesc;    // input views only
        D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC outputDesc;  // output views only
        void* view;                                         // what was handed out (null on failure)
    };

    // Scripts. A format missing from `formats` answers E_INVALIDARG with no flags.
    FakeAnswer enumeratorAnswer;
    std::map<DXGI_FORMAT, FormatAnswer> formats{
        {DXGI_FORMAT_NV12, {S_OK, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT}},
        {DXGI_FORMAT_B8G8R8A8_UNORM, {S_OK, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT}},
    };
    FakeAnswer processorAnswer;
    FakeAnswer inputViewAnswer;
    std::deque<FakeAnswer> outputViewAnswers;  // one per CreateVideoProcessorOutputView, success once used up

    // Records.
    std::vector<D3D11_VIDEO_PROCESSOR_CONTENT_DESC> contents;
    std::vector<ID3D11VideoProcessorEnumerator*> enumerators;  // handed out
    std::vector<DXGI_FORMAT> checkedFormats;
    std::vector<UINT> rateConversionIndexes;
    std::vector<ID3D11VideoProcessorEnumerator*> processorEnumerators;  // the enumerator given to each processor
    std::vector<ID3D11VideoProcessor*> processors;                      // handed out
    std::vector<ViewCall> inputViews, outputViews;

    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                                   UINT rateConversionIndex,
                                                   ID3D11VideoProcessor** processor) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(ID3D11Resource* resource,
                                                            ID3D11VideoProcessorEnumerator* enumerator,
                                                            const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
                                                            ID3D11VideoProcessorInputView** view) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(ID3D11Resource* resource,
                                                             ID3D11VideoProcessorEnumerator* enumerator,
                                                             const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
                                                             ID3D11VideoProcessorOutputView** view) override;
    HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
                                                             ID3D11VideoProcessorEnumerator** enumerator) override;

    // Used by the enumerator doubles.
    HRESULT checkFormat(DXGI_FORMAT format, UINT* flags);

  private:
    FakeVideoLog& log_;
    ID3D11Device* owner_;  // what the heap doubles' GetDevice answers
    ULONG references_ = 1;
};

// Wine's real device, plus ID3D11VideoDevice.
class FakeD3D11Device final : public ForwardingDevice {
  public:
    FakeD3D11Device(Microsoft::WRL::ComPtr<ID3D11Device> real, FakeVideoLog& log);
    FakeD3D11Device(const FakeD3D11Device&) = delete;
    FakeD3D11Device& operator=(const FakeD3D11Device&) = delete;

    struct TextureCall {
        D3D11_TEXTURE2D_DESC desc;  // exactly what was asked
        HRESULT scripted;           // the scripted answer (S_OK: the call went on)
        HRESULT wine;               // what Wine answered (S_OK when it was not asked)
        bool doubled;               // Wine refused an NV12 texture and the double answered instead
        ID3D11Texture2D* texture;   // what was handed out
        std::string label;          // "texture#<index of the call>"
    };

    FakeAnswer videoDeviceAnswer;        // QueryInterface(ID3D11VideoDevice)
    int videoHandouts = 0;               // times it handed out the video device
    std::deque<HRESULT> textureResults;  // one per CreateTexture2D, S_OK once used up
    std::vector<TextureCall> textures;
    FakeVideoDevice video;

    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override;

  private:
    FakeVideoLog& log_;
    ULONG references_ = 1;
};

// Wine's real immediate context, plus ID3D11VideoContext; records copies and flushes.
class FakeD3D11Context final : public ForwardingContext {
  public:
    FakeD3D11Context(Microsoft::WRL::ComPtr<ID3D11DeviceContext> real, FakeVideoLog& log);
    FakeD3D11Context(const FakeD3D11Context&) = delete;
    FakeD3D11Context& operator=(const FakeD3D11Context&) = delete;

    struct CopyCall {
        ID3D11Resource* destination;
        ID3D11Resource* source;
    };

    FakeAnswer videoContextAnswer;  // QueryInterface(ID3D11VideoContext)
    int videoHandouts = 0;          // times it handed out the video context
    std::vector<CopyCall> copies;
    int flushes = 0;
    FakeVideoContext video;

    ULONG references() const { return references_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }
    void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
    void STDMETHODCALLTYPE Flush() override;

  private:
    FakeVideoLog& log_;
    ULONG references_ = 1;
};

// A real Wine device and context wrapped in the doubles above. `ok` is false (with `error`) when Wine made no
// device.
struct FakeVideoRig {
    FakeVideoRig();
    ~FakeVideoRig();

    // A real B8G8R8A8 texture of the real device, shader resource + render target, as duplication delivers.
    Microsoft::WRL::ComPtr<ID3D11Texture2D> realTexture(uint32_t width, uint32_t height);
    // The real device's and context's own reference counts (AddRef, then Release).
    ULONG realDeviceReferences() const;
    ULONG realContextReferences() const;

    bool ok = false;
    std::string error;
    FakeVideoLog log;
    Microsoft::WRL::ComPtr<ID3D11Device> realDevice;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> realContext;
    // Made after the real objects, destroyed before them.
    std::unique_ptr<FakeD3D11Device> device;
    std::unique_ptr<FakeD3D11Context> context;
};
