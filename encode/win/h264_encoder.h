#pragma once

#include <windows.h>

#include <d3d11.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "encode/video_encoder.h"
#include "encode/win/media_foundation.h"

// One Media Foundation H.264 encoder transform: a hardware encoder driven asynchronously through its events
// (given a DXGI device manager on the shared device when it is Direct3D 11 aware, so that it takes NV12
// textures), or else a software encoder driven synchronously with NV12 frames converted on the CPU. The
// stream is Baseline profile, progressive, constant bitrate, without B-frames, in low-latency mode, with a
// GOP of two seconds where the encoder takes one.
//
// Used on the session loop's thread only; an asynchronous transform runs threads of its own, which the
// encoder only reads through non-blocking GetEvent calls. The encoder owns the transform and everything
// attached to it, and keeps a reference to the shared device. Media Foundation is loaded at the first init
// (through `load`), started at every init and shut down once, at destruction, if it ever started.
//
// Errors read "<step> failed with 0x%08lX" (mfFailure) or one of the fixed texts of the calls below; a
// failing encode leaves the transform as it was.
class H264Encoder : public VideoEncoder {
  public:
    // `clock` paces the short wait for output after an asynchronous feed. `transforms` (null: the system's,
    // through MFTEnumEx) supplies the encoder transforms; both must outlive the encoder.
    explicit H264Encoder(Clock& clock,
                         MediaFoundationLoader load = loadMediaFoundation,
                         TransformSource* transforms = nullptr);
    ~H264Encoder() override;
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    void setSharedDevice(void* d3d11Device) override;
    // Fails with the loader's text when Media Foundation is missing, "MFStartup ...", "no synchronous H.264
    // encoder MFT available", "ActivateObject ..." (code 0 when activation gave no transform), "SetOutputType
    // ..." or "SetInputType ...". A hardware encoder that cannot be used only makes init try software.
    [[nodiscard]] bool init(uint32_t width,
                            uint32_t height,
                            uint32_t fps,
                            uint32_t bitrate,
                            bool allowHardware,
                            std::string& error) override;
    [[nodiscard]] bool setBitrate(uint32_t bitrate) override;
    // Ends streaming, detaches the device manager, shuts a transform from an activation object down through
    // it, and releases the transform and what is attached to it. The shared device, the frame size and rate,
    // the bitrate and the NV12 buffer stay.
    void reset() override;
    bool acceptsTextures() const override { return eventGenerator_ && deviceManager_; }
    bool isHardware() const override { return hardware_; }
    std::string name() const override { return name_; }
    uint32_t bitrate() const override { return bitrate_; }
    // CODECAPI_AVEncVideoForceKeyFrame on the running encoder; false without ICodecAPI or when refused.
    [[nodiscard]] bool forceKeyFrame() override;

    // Converts the width x height BGRA frame into the NV12 staging frame and feeds it. Synchronously, every
    // output until the transform asks for more input is appended (an empty one as a sample without bytes); a
    // frame the transform does not accept is lost. Asynchronously, the frame is fed only when the transform
    // has granted credit, and is otherwise dropped with true.
    [[nodiscard]] bool encodeFrame(const uint8_t* pixels,
                                   uint32_t stride,
                                   int64_t time,
                                   std::vector<EncodedSample>& samples,
                                   std::string& error) override;
    // Checks in order: "encoder not initialised", "texture input needs the asynchronous hardware path", "no
    // texture to encode"; then admission as for encodeFrame.
    [[nodiscard]] bool encodeTexture(void* nv12Texture,
                                     int64_t time,
                                     std::vector<EncodedSample>& samples,
                                     std::string& error) override;

    // The asynchronous statistics of this encoder (zeroed by reset).
    struct Statistics {
        int64_t offered = 0;
        int64_t fed = 0;
        int64_t dropped = 0;
        int64_t needInputEvents = 0;
        int64_t haveOutputEvents = 0;
    };
    // Shared by every encoder of the process and never reset.
    struct ProcessStatistics {
        int64_t otherEvents = 0;
        int64_t emptyPolls = 0;
        uint32_t lastGetEventResult = 0;
    };
    const Statistics& statistics() const { return statistics_; }
    static ProcessStatistics processStatistics();
    int32_t credit() const { return credit_; }
    uint32_t fps() const { return fps_; }
    bool ready() const { return ready_; }
    bool providesSamples() const { return mftProvidesSamples_; }
    uint32_t outputBufferSize() const { return outputBufferSize_; }
    const std::vector<uint8_t>& nv12() const { return nv12_; }

  private:
    HRESULT enumerate(uint32_t flags, std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations);
    bool initHardware(uint32_t bitrate);
    bool initSoftware(uint32_t bitrate, std::string& error);
    bool attachDeviceManager(IMFTransform* transform, std::string& error);
    bool configureTypes(IMFTransform* transform, uint32_t bitrate, std::string& error);
    // Reads the output stream's buffer size (and, when `asynchronous`, whether the transform makes its own
    // samples).
    void readOutputStreamInfo(IMFTransform* transform, bool asynchronous);
    // After MF_E_TRANSFORM_STREAM_CHANGE: takes the transform's new output type and re-reads the stream info.
    bool takeNewOutputType(std::string& error);
    bool drainSync(std::vector<EncodedSample>& samples, std::string& error);
    enum class OutputStep { kNeedMoreInput, kOutput, kFailed };
    // One ProcessOutput call, repeated after each stream change the transform announces. Offers a sample of
    // its own unless the transform makes them (only an asynchronous one does). On kOutput `produced` holds what
    // came out, which may be nothing; on kFailed `error` says why.
    OutputStep nextOutput(Microsoft::WRL::ComPtr<IMFSample>& produced, std::string& error);
    bool feedAsyncSystemMemory(int64_t time, std::vector<EncodedSample>& samples, std::string& error);
    bool offerFrame(std::vector<EncodedSample>& samples);
    bool submitAsync(IMFSample* sample, int64_t time, std::vector<EncodedSample>& samples, std::string& error);
    void pumpEvents(std::vector<EncodedSample>& samples);
    bool collectAsyncOutput(std::vector<EncodedSample>& samples, std::string& error);
    void applyCodecProperties(IMFTransform* transform, uint32_t bitrate, bool storeBitrate);

    Clock& clock_;
    MediaFoundationLoader load_;
    MediaFoundation mf_;
    bool mfLoaded_ = false;
    MftEnumSource systemTransforms_{mf_};
    TransformSource* transforms_;

    Microsoft::WRL::ComPtr<IMFTransform> transform_;
    // The activation object the transform came from; the transform is shut down through it.
    Microsoft::WRL::ComPtr<IMFActivate> activation_;
    Microsoft::WRL::ComPtr<ID3D11Device> device_;
    Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> deviceManager_;
    Microsoft::WRL::ComPtr<ID3D11Device> sharedDevice_;
    Microsoft::WRL::ComPtr<IMFMediaEventGenerator> eventGenerator_;
    bool mftProvidesSamples_ = false;
    int32_t credit_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t fps_ = 30;
    uint32_t bitrate_ = 0;
    bool ready_ = false;
    bool mfStarted_ = false;
    bool hardware_ = false;
    std::string name_;
    std::vector<uint8_t> nv12_;
    uint32_t outputBufferSize_ = 0;
    Statistics statistics_;
};
