#include "encode/win/h264_encoder.h"

#include <codecapi.h>
#include <d3d11_4.h>
#include <mfapi.h>
#include <mferror.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log_line.h"
#include "base/win/text.h"
#include "encode/mf_failure.h"
#include "encode/nv12_conversion.h"
#include "encode/win/codec_api.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr uint32_t kHardwareFlags = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;  // 0x44
constexpr uint32_t kSoftwareFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER;   // 0x41
constexpr UINT32 kProgressive = 2;  // MFVideoInterlace_Progressive
constexpr UINT32 kBaselineProfile = 66;
constexpr DWORD kProvidesSamples = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
constexpr int kFeedWaits = 20;
// A transform renegotiates its output type once, rarely twice, before an output; one that keeps asking is
// broken, and the drain must not spin on it.
constexpr int kStreamChangeRetries = 4;

// Shared by every encoder of the process, never reset: they tell, in the statistics line, how the transforms of
// this process have been answering.
std::atomic<int64_t> otherEvents{0};
std::atomic<int64_t> emptyPolls{0};
std::atomic<uint32_t> lastGetEventResult{0};

bool failed(HRESULT hr, const char* step, std::string& error) {
    if (SUCCEEDED(hr))
        return false;
    error = mfFailure(step, static_cast<uint32_t>(hr));
    return true;
}

void flushedLine(const char* text) {
    logLine("%s", text);
    std::fflush(stdout);
}

uint32_t nv12Size(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(static_cast<uint64_t>(width) * height * 3 / 2);
}

std::string friendlyName(IMFActivate* activation) {
    std::string name;
    WCHAR* text = nullptr;
    UINT32 length = 0;
    if (SUCCEEDED(activation->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &text, &length)) && text)
        name = utf16ToUtf8(std::wstring_view(text, length));
    CoTaskMemFree(text);
    return name;
}

HRESULT setUint32(ICodecAPI* codec, const GUID& property, uint32_t value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_UI4;
    variant.ulVal = value;
    return codec->SetValue(&property, &variant);
}

HRESULT setBool(ICodecAPI* codec, const GUID& property, bool value) {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_BOOL;
    variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return codec->SetValue(&property, &variant);
}

uint64_t packPair(uint32_t high, uint32_t low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

HRESULT setVideoAttributes(IMFMediaType* type, uint32_t width, uint32_t height, uint32_t fps) {
    HRESULT hr = type->SetUINT64(MF_MT_FRAME_SIZE, packPair(width, height));
    if (SUCCEEDED(hr))
        hr = type->SetUINT64(MF_MT_FRAME_RATE, packPair(fps, 1));
    if (SUCCEEDED(hr))
        hr = type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, packPair(1, 1));
    return hr;
}

// Copies the output in `sample` into `out`. False when it cannot be made contiguous or locked: that output is
// skipped.
bool readSample(IMFSample* sample, EncodedSample& out) {
    ComPtr<IMFMediaBuffer> contiguous;
    if (FAILED(sample->ConvertToContiguousBuffer(&contiguous)) || !contiguous)
        return false;
    BYTE* bytes = nullptr;
    DWORD length = 0;
    if (FAILED(contiguous->Lock(&bytes, nullptr, &length)))
        return false;
    out.data.assign(bytes, bytes + length);
    contiguous->Unlock();
    UINT32 cleanPoint = 0;
    out.keyFrame = SUCCEEDED(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint)) && cleanPoint != 0;
    LONGLONG time = 0;
    out.time = SUCCEEDED(sample->GetSampleTime(&time)) ? time : 0;
    return true;
}

// The sample a ProcessOutput call left in `output`: the one offered, or one the transform made (whose
// reference the caller now owns).
ComPtr<IMFSample> takeOutputSample(MFT_OUTPUT_DATA_BUFFER& output, IMFSample* offered) {
    ComPtr<IMFSample> produced;
    if (output.pSample && output.pSample != offered)
        *produced.GetAddressOf() = output.pSample;  // adopted: mingw-w64's ComPtr::Attach adds a reference
    else
        produced = offered;
    if (output.pEvents)
        output.pEvents->Release();
    output.pEvents = nullptr;
    output.pSample = nullptr;
    return produced;
}

}  // namespace

H264Encoder::H264Encoder(Clock& clock, MediaFoundationLoader load, TransformSource* transforms)
    : clock_(clock), load_(std::move(load)), transforms_(transforms) {}

H264Encoder::~H264Encoder() {
    reset();
    sharedDevice_.Reset();
    if (mfStarted_)
        mf_.shutdown();
}

H264Encoder::ProcessStatistics H264Encoder::processStatistics() {
    return {otherEvents.load(), emptyPolls.load(), lastGetEventResult.load()};
}

void H264Encoder::setSharedDevice(void* d3d11Device) {
    sharedDevice_ = static_cast<ID3D11Device*>(d3d11Device);
}

HRESULT H264Encoder::enumerate(uint32_t flags, std::vector<ComPtr<IMFActivate>>& activations) {
    TransformSource& source = transforms_ ? *transforms_ : systemTransforms_;
    return source.enumerate(flags, activations);
}

bool H264Encoder::init(uint32_t width,
                       uint32_t height,
                       uint32_t fps,
                       uint32_t bitrate,
                       bool allowHardware,
                       std::string& error) {
    reset();
    width_ = width;
    height_ = height;
    fps_ = fps != 0 ? fps : 30;

    if (!mfLoaded_) {
        if (!load_ || !load_(mf_, error)) {
            if (!load_)
                error = "Media Foundation is not available";
            return false;
        }
        mfLoaded_ = true;
    }
    if (failed(mf_.startup(MF_VERSION, MFSTARTUP_LITE), "MFStartup", error))
        return false;
    mfStarted_ = true;

    if (!(allowHardware && initHardware(bitrate)) && !initSoftware(bitrate, error))
        return false;
    nv12_.assign(nv12Size(width_, height_), 0);
    return true;
}

bool H264Encoder::initSoftware(uint32_t bitrate, std::string& error) {
    std::vector<ComPtr<IMFActivate>> activations;
    if (FAILED(enumerate(kSoftwareFlags, activations)) || activations.empty()) {
        error = "no synchronous H.264 encoder MFT available";
        return false;
    }
    ComPtr<IMFActivate> activation = activations.front();
    ComPtr<IMFTransform> transform;
    const HRESULT activated = activation->ActivateObject(IID_PPV_ARGS(&transform));
    name_ = friendlyName(activation.Get());
    activations.clear();
    if (FAILED(activated) || !transform) {
        error = mfFailure("ActivateObject", FAILED(activated) ? static_cast<uint32_t>(activated) : 0);
        return false;
    }
    transform_ = transform;
    activation_ = activation;

    if (!configureTypes(transform.Get(), bitrate, error))
        return false;
    readOutputStreamInfo(transform.Get(), false);
    transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    ready_ = true;
    return true;
}

bool H264Encoder::initHardware(uint32_t bitrate) {
    std::vector<ComPtr<IMFActivate>> activations;
    if (FAILED(enumerate(kHardwareFlags, activations)) || activations.empty())
        return false;
    ComPtr<IMFTransform> transform;
    ComPtr<IMFActivate> activation;
    for (const auto& candidate : activations) {
        ComPtr<IMFTransform> activated;
        if (SUCCEEDED(candidate->ActivateObject(IID_PPV_ARGS(&activated))) && activated) {
            transform = activated;
            activation = candidate;
            break;
        }
    }
    if (!transform)
        return false;
    ComPtr<IMFAttributes> attributes;
    if (FAILED(transform->GetAttributes(&attributes)))
        attributes.Reset();
    // An asynchronous transform refuses every call until it is unlocked.
    if (attributes)
        attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
    const std::string friendly = friendlyName(activation.Get());
    activations.clear();
    // From here on a failure is cleaned up by reset(), which also shuts the transform down through its
    // activation object.
    transform_ = transform;
    activation_ = activation;

    UINT32 d3d11Aware = 0;
    UINT32 async = 0;
    if (attributes) {
        if (FAILED(attributes->GetUINT32(MF_SA_D3D11_AWARE, &d3d11Aware)))
            d3d11Aware = 0;
        if (FAILED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)))
            async = 0;
    }
    DWORD inputs = 0;
    DWORD outputs = 0;
    if (FAILED(transform->GetStreamCount(&inputs, &outputs)))
        inputs = outputs = 0;
    logLine("h264 async mft: d3d11_aware=%u async=%u streams=%lu/%lu\n", d3d11Aware, async,
            static_cast<unsigned long>(inputs), static_cast<unsigned long>(outputs));
    std::fflush(stdout);

    if (d3d11Aware) {
        std::string managerError;
        if (attachDeviceManager(transform.Get(), managerError)) {
            flushedLine("h264 async mft: d3d11 device manager set\n");
        } else {
            logLine("h264 async mft: d3d11 device manager FAILED: %s\n", managerError.c_str());
            std::fflush(stdout);
        }
    }

    std::string ignored;
    if (!configureTypes(transform.Get(), bitrate, ignored)) {
        reset();
        return false;
    }
    ComPtr<IMFMediaEventGenerator> events;
    if (FAILED(transform.As(&events)) || !events) {
        reset();
        return false;
    }
    readOutputStreamInfo(transform.Get(), true);
    transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    eventGenerator_ = events;
    hardware_ = true;
    ready_ = true;
    name_ = friendly.empty() ? "hardware H.264 MFT" : friendly;
    return true;
}

bool H264Encoder::attachDeviceManager(IMFTransform* transform, std::string& error) {
    ComPtr<ID3D11Device> device = sharedDevice_;
    if (!device) {
        ComPtr<ID3D11DeviceContext> context;
        if (failed(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr,
                                     D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, nullptr, 0,
                                     D3D11_SDK_VERSION, &device, nullptr, &context),
                   "D3D11CreateDevice(video)", error))
            return false;
    }
    ComPtr<ID3D11Multithread> multithread;
    if (FAILED(device.As(&multithread)) || !multithread) {
        error = "device does not support ID3D11Multithread";
        return false;
    }
    // The transform's threads use the device beside the session loop's.
    multithread->SetMultithreadProtected(TRUE);
    multithread.Reset();

    UINT resetToken = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    if (failed(mf_.createDxgiDeviceManager(&resetToken, &manager), "MFCreateDXGIDeviceManager", error))
        return false;
    if (failed(manager->ResetDevice(device.Get(), resetToken), "IMFDXGIDeviceManager::ResetDevice", error))
        return false;
    if (failed(transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(manager.Get())),
               "MFT_MESSAGE_SET_D3D_MANAGER", error))
        return false;
    device_ = device;
    deviceManager_ = manager;
    return true;
}

void H264Encoder::applyCodecProperties(IMFTransform* transform, uint32_t bitrate, bool storeBitrate) {
    ComPtr<ICodecAPI> codec;
    if (FAILED(transform->QueryInterface(IID_PPV_ARGS(&codec))) || !codec)
        return;
    // Each refusal is skipped: encoders differ in what they take, and none of these is essential.
    setUint32(codec.Get(), CODECAPI_AVEncMPVDefaultBPictureCount, 0);
    setBool(codec.Get(), CODECAPI_AVLowLatencyMode, true);
    setUint32(codec.Get(), CODECAPI_AVEncCommonRateControlMode, eAVEncCommonRateControlMode_CBR);
    setUint32(codec.Get(), CODECAPI_AVEncCommonMeanBitRate, bitrate);
    // A key frame every two seconds, so that a viewer that lost data recovers without asking.
    setUint32(codec.Get(), CODECAPI_AVEncMPVGOPSize, fps_ * 2);
    if (storeBitrate)
        bitrate_ = bitrate;
}

bool H264Encoder::configureTypes(IMFTransform* transform, uint32_t bitrate, std::string& error) {
    // Several encoders honour rate control and low latency only when they are set before the output type,
    // others only after the types: they are set both times.
    applyCodecProperties(transform, bitrate, false);

    ComPtr<IMFMediaType> output;
    HRESULT hr = mf_.createMediaType(&output);
    if (SUCCEEDED(hr))
        hr = output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_AVG_BITRATE, bitrate);
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive);
    if (SUCCEEDED(hr))
        hr = output->SetUINT32(MF_MT_MPEG2_PROFILE, kBaselineProfile);
    if (SUCCEEDED(hr))
        hr = setVideoAttributes(output.Get(), width_, height_, fps_);
    if (SUCCEEDED(hr))
        hr = transform->SetOutputType(0, output.Get(), 0);
    if (failed(hr, "SetOutputType", error))
        return false;

    ComPtr<IMFMediaType> input;
    hr = mf_.createMediaType(&input);
    if (SUCCEEDED(hr))
        hr = input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    if (SUCCEEDED(hr))
        hr = input->SetUINT32(MF_MT_INTERLACE_MODE, kProgressive);
    if (SUCCEEDED(hr))
        hr = setVideoAttributes(input.Get(), width_, height_, fps_);
    if (SUCCEEDED(hr))
        hr = transform->SetInputType(0, input.Get(), 0);
    if (failed(hr, "SetInputType", error))
        return false;

    applyCodecProperties(transform, bitrate, true);
    return true;
}

void H264Encoder::readOutputStreamInfo(IMFTransform* transform, bool asynchronous) {
    MFT_OUTPUT_STREAM_INFO info{};
    const HRESULT hr = transform->GetOutputStreamInfo(0, &info);
    if (SUCCEEDED(hr) && asynchronous)
        mftProvidesSamples_ = (info.dwFlags & kProvidesSamples) != 0;
    outputBufferSize_ = SUCCEEDED(hr) && info.cbSize != 0 ? info.cbSize : nv12Size(width_, height_);
}

bool H264Encoder::takeNewOutputType(std::string& error) {
    ComPtr<IMFMediaType> type;
    if (failed(transform_->GetOutputAvailableType(0, 0, &type), "GetOutputAvailableType", error))
        return false;
    if (failed(transform_->SetOutputType(0, type.Get(), 0), "SetOutputType", error))
        return false;
    readOutputStreamInfo(transform_.Get(), eventGenerator_ != nullptr);
    return true;
}

bool H264Encoder::setBitrate(uint32_t bitrate) {
    if (!transform_ || bitrate == 0)
        return false;
    ComPtr<ICodecAPI> codec;
    if (FAILED(transform_.As(&codec)) || !codec)
        return false;
    if (FAILED(setUint32(codec.Get(), CODECAPI_AVEncCommonMeanBitRate, bitrate)))
        return false;
    bitrate_ = bitrate;
    return true;
}

bool H264Encoder::forceKeyFrame() {
    if (!transform_ || !ready_)
        return false;
    ComPtr<ICodecAPI> codec;
    if (FAILED(transform_.As(&codec)) || !codec)
        return false;
    return SUCCEEDED(setUint32(codec.Get(), CODECAPI_AVEncVideoForceKeyFrame, 1));
}

void H264Encoder::reset() {
    statistics_ = Statistics{};
    if (transform_) {
        if (ready_)
            transform_->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
        if (deviceManager_)
            transform_->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0);
        // Without this a hardware encode session outlives the transform; GPUs allow only a few at once.
        if (activation_)
            activation_->ShutdownObject();
        transform_.Reset();
    }
    activation_.Reset();
    eventGenerator_.Reset();
    deviceManager_.Reset();
    device_.Reset();
    ready_ = false;
    hardware_ = false;
    mftProvidesSamples_ = false;
    credit_ = 0;
    name_.clear();
}

bool H264Encoder::encodeFrame(const uint8_t* pixels,
                              uint32_t stride,
                              int64_t time,
                              std::vector<EncodedSample>& samples,
                              std::string& error) {
    // A transform kept after a failed init has no staging frame of its size yet.
    if (!transform_ || !ready_) {
        error = "encoder not initialised";
        return false;
    }
    convertBgraToNv12(pixels, stride, width_, height_, nv12_.data());
    if (eventGenerator_)
        return feedAsyncSystemMemory(time, samples, error);

    const DWORD size = static_cast<DWORD>(nv12_.size());
    ComPtr<IMFMediaBuffer> buffer;
    if (failed(mf_.createMemoryBuffer(size, &buffer), "MFCreateMemoryBuffer", error))
        return false;
    BYTE* bytes = nullptr;
    if (failed(buffer->Lock(&bytes, nullptr, nullptr), "IMFMediaBuffer::Lock", error))
        return false;
    std::memcpy(bytes, nv12_.data(), size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);

    ComPtr<IMFSample> sample;
    HRESULT hr = mf_.createSample(&sample);
    if (SUCCEEDED(hr)) {
        sample->AddBuffer(buffer.Get());
        sample->SetSampleTime(time);
        sample->SetSampleDuration(10000000 / fps_);
        hr = transform_->ProcessInput(0, sample.Get(), 0);
    }
    sample.Reset();
    buffer.Reset();
    // A frame the transform does not accept now is lost; its pending output still goes out.
    if (SUCCEEDED(hr) || hr == MF_E_NOTACCEPTING)
        return drainSync(samples, error);
    error = mfFailure("ProcessInput", static_cast<uint32_t>(hr));
    return false;
}

bool H264Encoder::drainSync(std::vector<EncodedSample>& samples, std::string& error) {
    for (;;) {
        ComPtr<IMFSample> produced;
        const OutputStep step = nextOutput(produced, error);
        if (step != OutputStep::kOutput)
            return step == OutputStep::kNeedMoreInput;
        EncodedSample encoded;
        if (produced && readSample(produced.Get(), encoded))
            samples.push_back(std::move(encoded));
    }
}

H264Encoder::OutputStep H264Encoder::nextOutput(ComPtr<IMFSample>& produced, std::string& error) {
    int streamChanges = 0;
    for (;;) {
        ComPtr<IMFMediaBuffer> buffer;
        ComPtr<IMFSample> offered;
        if (!mftProvidesSamples_) {
            if (failed(mf_.createMemoryBuffer(outputBufferSize_, &buffer), "MFCreateMemoryBuffer(out)", error))
                return OutputStep::kFailed;
            if (failed(mf_.createSample(&offered), "MFCreateSample(out)", error))
                return OutputStep::kFailed;
            offered->AddBuffer(buffer.Get());
        }
        MFT_OUTPUT_DATA_BUFFER output{};
        output.dwStreamID = 0;
        output.pSample = offered.Get();
        DWORD status = 0;
        const HRESULT hr = transform_->ProcessOutput(0, 1, &output, &status);
        produced = takeOutputSample(output, offered.Get());
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT)
            return OutputStep::kNeedMoreInput;
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE && ++streamChanges <= kStreamChangeRetries) {
            // The output type changed (the stream info, and whether the transform makes the samples, with it);
            // the output that was announced comes with the retry.
            if (!takeNewOutputType(error))
                return OutputStep::kFailed;
            continue;
        }
        if (failed(hr, "ProcessOutput", error))
            return OutputStep::kFailed;
        return OutputStep::kOutput;
    }
}

bool H264Encoder::feedAsyncSystemMemory(int64_t time, std::vector<EncodedSample>& samples, std::string& error) {
    if (!offerFrame(samples))
        return true;
    const DWORD size = static_cast<DWORD>(nv12_.size());
    ComPtr<IMFMediaBuffer> buffer;
    if (failed(mf_.createMemoryBuffer(size, &buffer), "MFCreateMemoryBuffer", error))
        return false;
    BYTE* bytes = nullptr;
    if (FAILED(buffer->Lock(&bytes, nullptr, nullptr))) {
        error = "IMFMediaBuffer::Lock failed";
        return false;
    }
    std::memcpy(bytes, nv12_.data(), size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    ComPtr<IMFSample> sample;
    if (failed(mf_.createSample(&sample), "MFCreateSample", error))
        return false;
    sample->AddBuffer(buffer.Get());
    buffer.Reset();
    return submitAsync(sample.Get(), time, samples, error);
}

bool H264Encoder::encodeTexture(void* nv12Texture,
                                int64_t time,
                                std::vector<EncodedSample>& samples,
                                std::string& error) {
    if (!transform_ || !ready_) {
        error = "encoder not initialised";
        return false;
    }
    if (!eventGenerator_ || !deviceManager_) {
        error = "texture input needs the asynchronous hardware path";
        return false;
    }
    if (!nv12Texture) {
        error = "no texture to encode";
        return false;
    }
    if (!offerFrame(samples))
        return true;
    auto* texture = static_cast<ID3D11Texture2D*>(nv12Texture);
    ComPtr<IMFMediaBuffer> buffer;
    const HRESULT hr = mf_.createDxgiSurfaceBuffer(__uuidof(ID3D11Texture2D), texture, 0, FALSE, &buffer);
    if (FAILED(hr) || !buffer) {
        error = mfFailure("MFCreateDXGISurfaceBuffer", static_cast<uint32_t>(hr));
        return false;
    }
    ComPtr<IMF2DBuffer> planar;
    DWORD contiguous = 0;
    if (SUCCEEDED(buffer.As(&planar)) && planar && SUCCEEDED(planar->GetContiguousLength(&contiguous)) &&
        contiguous != 0)
        buffer->SetCurrentLength(contiguous);
    DWORD length = 0;
    if (FAILED(buffer->GetCurrentLength(&length)) || length == 0) {
        error = "the DXGI buffer reported no length";
        return false;
    }
    ComPtr<IMFSample> sample;
    if (failed(mf_.createSample(&sample), "MFCreateSample(texture)", error))
        return false;
    sample->AddBuffer(buffer.Get());
    buffer.Reset();
    return submitAsync(sample.Get(), time, samples, error);
}

bool H264Encoder::offerFrame(std::vector<EncodedSample>& samples) {
    pumpEvents(samples);
    ++statistics_.offered;
    if (statistics_.offered % 60 == 0) {
        logLine(
            "h264 async: offered=%lld fed=%lld dropped=%lld | events needinput=%lld haveoutput=%lld other=%lld "
            "emptypolls=%lld lastGetEvent=0x%08lX | credit=%d\n",
            static_cast<long long>(statistics_.offered), static_cast<long long>(statistics_.fed),
            static_cast<long long>(statistics_.dropped), static_cast<long long>(statistics_.needInputEvents),
            static_cast<long long>(statistics_.haveOutputEvents), static_cast<long long>(otherEvents.load()),
            static_cast<long long>(emptyPolls.load()), static_cast<unsigned long>(lastGetEventResult.load()),
            static_cast<int>(credit_));
        std::fflush(stdout);
    }
    if (credit_ > 0)
        return true;
    ++statistics_.dropped;
    return false;
}

bool H264Encoder::submitAsync(IMFSample* sample,
                              int64_t time,
                              std::vector<EncodedSample>& samples,
                              std::string& error) {
    sample->SetSampleTime(time);
    sample->SetSampleDuration(10000000 / fps_);
    if (failed(transform_->ProcessInput(0, sample, 0), "ProcessInput(async)", error))
        return false;
    --credit_;
    ++statistics_.fed;
    // Output usually follows within a millisecond or two; waiting that long keeps the frame's output with the
    // frame, and the bound keeps a slow encoder from stalling the loop.
    const size_t before = samples.size();
    for (int i = 0; i < kFeedWaits; ++i) {
        if (samples.size() > before)
            break;
        pumpEvents(samples);
        if (samples.size() > before)
            break;
        clock_.sleepMs(1);
    }
    return true;
}

void H264Encoder::pumpEvents(std::vector<EncodedSample>& samples) {
    if (!eventGenerator_)
        return;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = eventGenerator_->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
        if (FAILED(hr) || !event) {
            lastGetEventResult = static_cast<uint32_t>(hr);
            ++emptyPolls;
            return;
        }
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        event.Reset();
        if (type == METransformNeedInput) {
            ++statistics_.needInputEvents;
            ++credit_;
        } else if (type == METransformHaveOutput) {
            ++statistics_.haveOutputEvents;
            // A failed collection ends this pump quietly; the next offer or feed pumps again.
            std::string ignored;
            if (!collectAsyncOutput(samples, ignored))
                return;
        } else {
            ++otherEvents;
        }
    }
}

bool H264Encoder::collectAsyncOutput(std::vector<EncodedSample>& samples, std::string& error) {
    ComPtr<IMFSample> produced;
    const OutputStep step = nextOutput(produced, error);
    if (step != OutputStep::kOutput)
        return step == OutputStep::kNeedMoreInput;
    EncodedSample encoded;
    if (produced && readSample(produced.Get(), encoded) && !encoded.data.empty())
        samples.push_back(std::move(encoded));
    return true;
}
