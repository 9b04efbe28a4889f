#include "encode/win/nv12_converter.h"

#include <cstdio>

#include "base/error_text.h"
#include "encode/stream_defaults.h"

namespace {

// A BT.709 colour space with 0-255 RGB; `range` is the nominal range of the side it describes.
D3D11_VIDEO_PROCESSOR_COLOR_SPACE bt709ColorSpace(D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE range) {
    D3D11_VIDEO_PROCESSOR_COLOR_SPACE space{};
    space.Usage = 0;
    space.RGB_Range = 0;
    space.YCbCr_Matrix = 1;
    space.YCbCr_xvYCC = 0;
    space.Nominal_Range = range;
    return space;
}

}  // namespace

D3D11Nv12Converter::~D3D11Nv12Converter() {
    reset();
}

bool D3D11Nv12Converter::init(const GpuDevice& device,
                              uint32_t width,
                              uint32_t height,
                              uint32_t fps,
                              std::string& error) {
    reset();
    if (!device.device || !device.context) {
        error = "no capture device to share";
        return false;
    }
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
        error = formatError("%ux%u cannot be NV12: both dimensions must be even", width, height);
        return false;
    }
    width_ = width;
    height_ = height;
    device_ = static_cast<ID3D11Device*>(device.device);
    context_ = static_cast<ID3D11DeviceContext*>(device.context);
    if (!build(fps, error)) {
        reset();
        return false;
    }
    return true;
}

bool D3D11Nv12Converter::build(uint32_t fps, std::string& error) {
    HRESULT hr = device_->QueryInterface(IID_PPV_ARGS(&videoDevice_));
    if (FAILED(hr) || !videoDevice_) {
        error = hresultFailure("QueryInterface(ID3D11VideoDevice)", hr);
        return false;
    }
    hr = context_->QueryInterface(IID_PPV_ARGS(&videoContext_));
    if (FAILED(hr) || !videoContext_) {
        error = hresultFailure("QueryInterface(ID3D11VideoContext)", hr);
        return false;
    }

    const UINT rate = fps != 0 ? fps : kDefaultMaxFps;
    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    content.InputFrameRate = DXGI_RATIONAL{rate, 1};
    content.InputWidth = width_;
    content.InputHeight = height_;
    content.OutputFrameRate = DXGI_RATIONAL{rate, 1};
    content.OutputWidth = width_;
    content.OutputHeight = height_;
    content.Usage = D3D11_VIDEO_USAGE_OPTIMAL_SPEED;
    hr = videoDevice_->CreateVideoProcessorEnumerator(&content, &enumerator_);
    if (FAILED(hr) || !enumerator_) {
        error = hresultFailure("CreateVideoProcessorEnumerator", hr);
        return false;
    }

    UINT support = 0;
    hr = enumerator_->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &support);
    if (FAILED(hr) || (support & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) == 0) {
        error = "the video processor cannot output NV12";
        return false;
    }
    support = 0;
    hr = enumerator_->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &support);
    if (FAILED(hr) || (support & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) == 0) {
        error = "the video processor cannot take BGRA input";
        return false;
    }

    hr = videoDevice_->CreateVideoProcessor(enumerator_.Get(), 0, &processor_);
    if (FAILED(hr) || !processor_) {
        error = hresultFailure("CreateVideoProcessor", hr);
        return false;
    }
    if (!createTextures(error))
        return false;
    configure();
    return true;
}

bool D3D11Nv12Converter::createTextures(std::string& error) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width_;
    desc.Height = height_;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = 0;
    HRESULT hr = device_->CreateTexture2D(&desc, nullptr, &bgraTexture_);
    if (FAILED(hr) || !bgraTexture_) {
        error = hresultFailure("CreateTexture2D(bgra source)", hr);
        return false;
    }

    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input{};
    input.FourCC = 0;
    input.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    input.Texture2D.MipSlice = 0;
    input.Texture2D.ArraySlice = 0;
    hr = videoDevice_->CreateVideoProcessorInputView(bgraTexture_.Get(), enumerator_.Get(), &input, &inputView_);
    if (FAILED(hr) || !inputView_) {
        error = hresultFailure("CreateVideoProcessorInputView", hr);
        return false;
    }

    desc.Format = DXGI_FORMAT_NV12;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC output{};
    output.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    output.Texture2D.MipSlice = 0;
    ring_.resize(kRingSize);
    for (RingEntry& entry : ring_) {
        hr = device_->CreateTexture2D(&desc, nullptr, &entry.texture);
        if (FAILED(hr) || !entry.texture) {
            error = hresultFailure("CreateTexture2D(nv12)", hr);
            return false;
        }
        hr = videoDevice_->CreateVideoProcessorOutputView(entry.texture.Get(), enumerator_.Get(), &output, &entry.view);
        if (FAILED(hr) || !entry.view) {
            error = hresultFailure("CreateVideoProcessorOutputView", hr);
            return false;
        }
    }
    ringIndex_ = 0;
    return true;
}

void D3D11Nv12Converter::configure() {
    ID3D11VideoProcessor* processor = processor_.Get();
    // Desktop images are full-range RGB; the encoder wants studio-range BT.709 YCbCr.
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE stream = bt709ColorSpace(D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255);
    videoContext_->VideoProcessorSetStreamColorSpace(processor, 0, &stream);
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE output = bt709ColorSpace(D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235);
    videoContext_->VideoProcessorSetOutputColorSpace(processor, &output);
    videoContext_->VideoProcessorSetStreamFrameFormat(processor, 0, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    videoContext_->VideoProcessorSetStreamAutoProcessingMode(processor, 0, FALSE);
    videoContext_->VideoProcessorSetStreamOutputRate(processor, 0, D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_NORMAL, FALSE,
                                                     nullptr);
    const RECT whole{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    videoContext_->VideoProcessorSetStreamSourceRect(processor, 0, TRUE, &whole);
    videoContext_->VideoProcessorSetStreamDestRect(processor, 0, TRUE, &whole);
    videoContext_->VideoProcessorSetOutputTargetRect(processor, TRUE, &whole);
}

void* D3D11Nv12Converter::convert(void* bgraTexture, std::string& error) {
    fault_ = VideoFault::Device;
    if (!processor_ || !bgraTexture) {
        error = "the converter is not initialised";
        return nullptr;
    }
    auto* source = static_cast<ID3D11Texture2D*>(bgraTexture);
    D3D11_TEXTURE2D_DESC desc{};
    source->GetDesc(&desc);
    if (desc.Width != width_ || desc.Height != height_) {
        error = formatError("captured %ux%u but the converter was built for %ux%u", desc.Width, desc.Height, width_,
                            height_);
        // The desktop image changes size before the output reports its new mode: this frame is lost, the
        // converter is not broken.
        fault_ = VideoFault::Frame;
        return nullptr;
    }
    context_->CopyResource(bgraTexture_.Get(), source);

    const size_t i = static_cast<size_t>(ringIndex_);
    ringIndex_ = (ringIndex_ + 1) % ring_.size();
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.OutputIndex = 0;
    stream.InputFrameOrField = 0;
    stream.PastFrames = 0;
    stream.FutureFrames = 0;
    stream.pInputSurface = inputView_.Get();
    const HRESULT hr = videoContext_->VideoProcessorBlt(processor_.Get(), ring_[i].view.Get(), 0, 1, &stream);
    if (FAILED(hr)) {
        error = hresultFailure("VideoProcessorBlt", hr);
        return nullptr;
    }
    // The encoder reads the texture on its own threads through its device manager, not through this context.
    // Until the immediate context is flushed, the copy and the blt may still sit in its command buffer, and at
    // least one vendor's hardware encoder then reads a texture the blt has not written yet. Submit them before
    // the texture leaves the converter.
    context_->Flush();
    return ring_[i].texture.Get();
}

void D3D11Nv12Converter::reset() {
    for (auto entry = ring_.rbegin(); entry != ring_.rend(); ++entry) {
        entry->view.Reset();
        entry->texture.Reset();
    }
    ring_.clear();
    inputView_.Reset();
    bgraTexture_.Reset();
    processor_.Reset();
    enumerator_.Reset();
    videoContext_.Reset();
    videoDevice_.Reset();
    ringIndex_ = 0;
    device_ = nullptr;
    context_ = nullptr;
    width_ = 0;
    height_ = 0;
}
