#pragma once

#include <windows.h>

#include <d3d11.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "encode/stream_defaults.h"
#include "encode/video_encoder.h"
#include "encode/win/media_foundation.h"

// One Media Foundation H.264 encoder transform: a hardware encoder driven asynchronously through its events
// (given a DXGI device manager on the shared device when it is Direct3D 11 aware and belongs to the shared
// device's adapter, so that it takes NV12 textures), or else a software encoder driven synchronously with NV12
// frames converted on the CPU. The stream is Baseline profile, progressive, constant bitrate, without B-frames,
// in low-latency mode, with a GOP of two seconds where the encoder takes one. Every output that starts with an
// IDR slice is a key frame and carries the sequence parameter sets (from the output type when the transform
// left them out), so that a decoder can start at it.
//
// Hardware encoders are chosen by the adapter of the shared device: the ones the system lists for that adapter
// (MFTEnum2), else those whose activation object names it (MFT_ENUM_ADAPTER_LUID); an encoder of another
// adapter is used only when none of the shared device's adapter is found, and then without a device manager.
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
    // Fails with "%ux%u cannot be NV12: both dimensions must be even" (also for 0), the loader's text when Media
    // Foundation is missing, "MFStartup ...", "no synchronous H.264 encoder MFT available", "ActivateObject ..."
    // (code 0 when activation gave no transform), "SetOutputType ..." or "SetInputType ...". A hardware encoder
    // that cannot be used only makes init try software.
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
    // has granted credit, and is otherwise dropped with true; so is a frame the transform answers "not now"
    // (MF_E_NOTACCEPTING), which leaves the credit as it was. After an event that tells that the transform
    // stopped (MEError, or any event with a failure status) every call fails with "encoder event <name> failed
    // with 0x%08lX" and lastFault() Stopped, until init.
    [[nodiscard]] bool encodeFrame(const uint8_t* pixels,
                                   uint32_t stride,
                                   int64_t time,
                                   std::vector<EncodedSample>& samples,
                                   std::string& error) override;
    // Checks in order: "encoder not initialised", "texture input needs the asynchronous hardware path", "no
    // texture to encode"; then admission as for encodeFrame. The sample that carries the texture is kept until
    // the transform lets go of it (see admitTexture).
    [[nodiscard]] bool encodeTexture(void* nv12Texture,
                                     int64_t time,
                                     std::vector<EncodedSample>& samples,
                                     std::string& error) override;
    // False while the transform still holds a reference to a sample, or to the buffer of a sample, that
    // carried `nv12Texture` (ProcessInput: the caller must not reuse a sample until the transform releases it).
    // A refusal counts as an offered and dropped frame.
    [[nodiscard]] bool admitTexture(void* nv12Texture) override;
    // Asynchronously: the output whose events came since the last call, without waiting. Synchronously there is
    // never any (every call drains the transform).
    [[nodiscard]] bool collectPending(std::vector<EncodedSample>& samples, std::string& error) override;
    VideoFault lastFault() const override { return fault_; }

    // The asynchronous statistics of this encoder (zeroed by reset).
    struct Statistics {
        int64_t offered = 0;
        int64_t fed = 0;
        int64_t dropped = 0;
        int64_t needInputEvents = 0;
        int64_t haveOutputEvents = 0;
        int64_t notAccepted = 0;  // of the dropped: answered MF_E_NOTACCEPTING
        int64_t ringBusy = 0;     // of the dropped: refused by admitTexture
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
    bool stopped() const { return stopped_; }
    size_t texturesInFlight() const { return inFlight_.size(); }  // as of the last feed or admitTexture

  private:
    // A hardware encoder to try, and whether it may be handed a device manager on the shared device.
    struct HardwareCandidate {
        Microsoft::WRL::ComPtr<IMFActivate> activation;
        bool sharesDevice = true;
        std::optional<uint64_t> adapter;  // as its activation object reports it
    };
    // A sample fed with a texture, with its buffer: the texture is busy while the transform holds either.
    struct TextureInFlight {
        Microsoft::WRL::ComPtr<IMFSample> sample;
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        void* texture = nullptr;
    };
    enum class Admission { kFeed, kDrop, kStopped };

    HRESULT enumerate(uint32_t flags, std::vector<Microsoft::WRL::ComPtr<IMFActivate>>& activations);
    std::vector<HardwareCandidate> hardwareCandidates();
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
    enum class OutputStep { kNeedMoreInput, kOutput, kStreamChanged, kFailed };
    // One ProcessOutput call. Offers a sample of its own unless the transform makes them (only an asynchronous
    // one does). A stream change takes the new output type; synchronously the call is repeated, asynchronously
    // it ends with kStreamChanged (the output comes with a have-output event of its own). On kOutput `produced`
    // holds what came out, which may be nothing; on kFailed `error` says why.
    OutputStep nextOutput(Microsoft::WRL::ComPtr<IMFSample>& produced, std::string& error);
    // Reads `produced` into `samples` (when it holds bytes, or always when `keepEmpty`), completing key frames.
    void appendOutput(IMFSample* produced, bool keepEmpty, std::vector<EncodedSample>& samples);
    // The Annex B sequence header of the transform's current output type; empty when it has none.
    std::vector<uint8_t> sequenceHeader();
    bool feedAsyncSystemMemory(int64_t time, std::vector<EncodedSample>& samples, std::string& error);
    Admission offerFrame(std::vector<EncodedSample>& samples);
    void countOffer();
    bool submitAsync(IMFSample* sample,
                     IMFMediaBuffer* buffer,
                     void* texture,
                     int64_t time,
                     std::vector<EncodedSample>& samples,
                     std::string& error);
    void pumpEvents(std::vector<EncodedSample>& samples);
    bool collectAsyncOutput(std::vector<EncodedSample>& samples, std::string& error);
    bool failStopped(std::string& error);
    void forgetReleasedTextures();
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
    uint32_t fps_ = kDefaultMaxFps;
    uint32_t bitrate_ = 0;
    bool ready_ = false;
    bool mfStarted_ = false;
    bool hardware_ = false;
    std::string name_;
    std::vector<uint8_t> nv12_;
    uint32_t outputBufferSize_ = 0;
    Statistics statistics_;
    bool stopped_ = false;   // the transform reported that it stopped
    std::string stopError_;  // and how
    VideoFault fault_ = VideoFault::Device;
    std::vector<TextureInFlight> inFlight_;
};
