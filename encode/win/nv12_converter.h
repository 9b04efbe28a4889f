#pragma once

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encode/video_encoder.h"

// The Direct3D 11 video processor as the session's Nv12Converter: BGRA desktop images of the capture device
// become NV12 textures on the same device, for a hardware encoder that takes textures.
//
// Called on the session loop's thread only. The device and its immediate context are lent by the capture: the
// converter keeps the raw pointers from init until reset without adding or releasing a reference, so the capture
// must keep them alive (and call reset before it closes them). Everything else is owned: the video device and
// video context, the processor enumerator and processor, a BGRA copy target with its input view, and a ring of
// six NV12 textures with their output views. A texture returned by convert stays owned by the converter and is
// written again by the sixth conversion after it.
//
// A failed init leaves the converter empty (as after reset); a failed convert leaves it ready.
class D3D11Nv12Converter : public Nv12Converter {
  public:
    static constexpr size_t kRingSize = 6;

    D3D11Nv12Converter() = default;
    ~D3D11Nv12Converter() override;
    D3D11Nv12Converter(const D3D11Nv12Converter&) = delete;
    D3D11Nv12Converter& operator=(const D3D11Nv12Converter&) = delete;

    // `device` carries the capture's ID3D11Device* and ID3D11DeviceContext*. Failures: "no capture device to
    // share", "%ux%u cannot be NV12: both dimensions must be even", "the video processor cannot output NV12",
    // "the video processor cannot take BGRA input", or "<step>: " + describeHresult for the steps
    // QueryInterface(ID3D11VideoDevice), QueryInterface(ID3D11VideoContext), CreateVideoProcessorEnumerator,
    // CreateVideoProcessor, CreateTexture2D(bgra source), CreateVideoProcessorInputView, CreateTexture2D(nv12)
    // and CreateVideoProcessorOutputView.
    [[nodiscard]] bool init(const GpuDevice& device,
                            uint32_t width,
                            uint32_t height,
                            uint32_t fps,
                            std::string& error) override;
    // `bgraTexture` is an ID3D11Texture2D* of the lent device with the size given to init. Returns the
    // ID3D11Texture2D* of the ring entry just written, with the conversion already submitted to the GPU. Failures:
    // "the converter is not initialised", "captured %ux%u but the converter was built for %ux%u",
    // "VideoProcessorBlt: " + describeHresult; the ring moves on even after a failed blt.
    void* convert(void* bgraTexture, std::string& error) override;
    void* nextTexture() const override { return ready() ? ring_[ringIndex_].texture.Get() : nullptr; }
    // Frame after the size mismatch (the captured image changed size under the converter); Device otherwise.
    VideoFault lastFault() const override { return fault_; }
    void reset() override;
    bool ready() const override { return processor_ != nullptr; }

  private:
    struct RingEntry {
        Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
        Microsoft::WRL::ComPtr<ID3D11VideoProcessorOutputView> view;
    };

    [[nodiscard]] bool build(uint32_t fps, std::string& error);
    [[nodiscard]] bool createTextures(std::string& error);
    void configure();

    ID3D11Device* device_ = nullptr;          // lent
    ID3D11DeviceContext* context_ = nullptr;  // lent
    Microsoft::WRL::ComPtr<ID3D11VideoDevice> videoDevice_;
    Microsoft::WRL::ComPtr<ID3D11VideoContext> videoContext_;
    Microsoft::WRL::ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
    Microsoft::WRL::ComPtr<ID3D11VideoProcessor> processor_;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> bgraTexture_;
    Microsoft::WRL::ComPtr<ID3D11VideoProcessorInputView> inputView_;
    std::vector<RingEntry> ring_;
    uint64_t ringIndex_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    VideoFault fault_ = VideoFault::Device;
};
