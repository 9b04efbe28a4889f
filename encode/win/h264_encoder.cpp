#include "encode/win/h264_encoder.h"

#include <codecapi.h>
#include <d3d11_4.h>
#include <dxgi.h>
#include <mfapi.h>
#include <mferror.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/error_text.h"
#include "base/log_line.h"
#include "base/win/text.h"
#include "encode/access_unit.h"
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

ULONG referenceCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

const char* eventName(MediaEventType type) {
    switch (type) {
        case MEError:
            return "MEError";
        case METransformNeedInput:
            return "METransformNeedInput";
        case METransformHaveOutput:
            return "METransformHaveOutput";
        case METransformDrainComplete:
            return "METransformDrainComplete";
        case METransformMarker:
            return "METransformMarker";
        default:
            return nullptr;
    }
}

// The adapter of a Direct3D 11 device; none without a device or when DXGI does not say.
std::optional<uint64_t> adapterOf(ID3D11Device* device) {
    if (!device)
        return {};
    ComPtr<IDXGIDevice> dxgi;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc{};
    if (FAILED(device->QueryInterface(IID_PPV_ARGS(&dxgi))) || !dxgi || FAILED(dxgi->GetAdapter(&adapter)) ||
        !adapter || FAILED(adapter->GetDesc(&desc)))
        return {};
    return packLuid(desc.AdapterLuid);
}

// The adapter an activation object names in MFT_ENUM_ADAPTER_LUID: a LUID-sized blob, as MFTEnum2 takes it, or
// the same eight bytes as a 64-bit value, as some drivers store it. Many drivers name none.
std::optional<uint64_t> reportedAdapter(IMFAttributes* attributes) {
    MF_ATTRIBUTE_TYPE type{};
    if (FAILED(attributes->GetItemType(kMftEnumAdapterLuid, &type)))
        return {};
    if (type == MF_ATTRIBUTE_UINT64) {
        UINT64 value = 0;
        if (SUCCEEDED(attributes->GetUINT64(kMftEnumAdapterLuid, &value)))
            return value;
    } else if (type == MF_ATTRIBUTE_BLOB) {
        LUID luid{};
        UINT32 size = 0;
        if (SUCCEEDED(attributes->GetBlob(kMftEnumAdapterLuid, reinterpret_cast<UINT8*>(&luid), sizeof luid, &size)) &&
            size == sizeof luid)
            return packLuid(luid);
    }
    return {};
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
    fps_ = fps != 0 ? fps : kDefaultMaxFps;
    // The NV12 staging frame gives odd sizes no chroma for the last row or column, where Media Foundation's NV12
    // layout rounds up: such frames would be encoded skewed. Hardware encoders refuse them anyway.
    if (width == 0 || height == 0 || width % 2 != 0 || height % 2 != 0) {
        error = formatError("%ux%u cannot be NV12: both dimensions must be even", width, height);
        return false;
    }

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

std::vector<H264Encoder::HardwareCandidate> H264Encoder::hardwareCandidates() {
    std::vector<HardwareCandidate> candidates;
    const std::optional<uint64_t> captureAdapter = adapterOf(sharedDevice_.Get());
    std::vector<ComPtr<IMFActivate>> activations;
    if (!captureAdapter) {
        // No device to share: nothing to match, the system's order stands.
        if (SUCCEEDED(enumerate(kHardwareFlags, activations))) {
            for (auto& activation : activations) {
                const std::optional<uint64_t> adapter = reportedAdapter(activation.Get());
                candidates.push_back({std::move(activation), true, adapter});
            }
        }
        return candidates;
    }
    // On a laptop with two GPUs the display (and so the capture's device) is usually on the integrated one, while
    // the first encoder by merit is the discrete one's: a device manager of one adapter handed to an encoder of
    // another fails or encodes garbage. The encoders of the capture's adapter come first, and only they get one.
    TransformSource& source = transforms_ ? *transforms_ : systemTransforms_;
    const bool systemKnows = SUCCEEDED(source.enumerateForAdapter(kHardwareFlags, *captureAdapter, activations));
    for (auto& activation : activations)
        candidates.push_back({std::move(activation), true, captureAdapter});
    if (!candidates.empty())
        return candidates;  // the others are not used at all

    if (FAILED(enumerate(kHardwareFlags, activations)))
        return candidates;
    std::vector<HardwareCandidate> unknown, others;
    for (auto& activation : activations) {
        const std::optional<uint64_t> adapter = reportedAdapter(activation.Get());
        if (adapter && *adapter == *captureAdapter)
            candidates.push_back({std::move(activation), true, adapter});
        else if (!adapter && !systemKnows)
            unknown.push_back({std::move(activation), true, adapter});  // cannot tell: as on a single-GPU machine
        else
            others.push_back({std::move(activation), false, adapter});
    }
    if (!candidates.empty())
        return candidates;  // one of the capture's adapter exists: the others are not used at all
    candidates = std::move(unknown);
    for (auto& other : others)
        candidates.push_back(std::move(other));
    return candidates;
}

bool H264Encoder::initHardware(uint32_t bitrate) {
    std::vector<HardwareCandidate> candidates = hardwareCandidates();
    ComPtr<IMFTransform> transform;
    ComPtr<IMFActivate> activation;
    bool sharesDevice = true;
    std::optional<uint64_t> adapter;
    for (const auto& candidate : candidates) {
        ComPtr<IMFTransform> activated;
        if (SUCCEEDED(candidate.activation->ActivateObject(IID_PPV_ARGS(&activated))) && activated) {
            transform = activated;
            activation = candidate.activation;
            sharesDevice = candidate.sharesDevice;
            adapter = candidate.adapter;
            break;
        }
    }
    candidates.clear();
    if (!transform)
        return false;
    ComPtr<IMFAttributes> attributes;
    if (FAILED(transform->GetAttributes(&attributes)))
        attributes.Reset();
    // An asynchronous transform refuses every call until it is unlocked.
    if (attributes)
        attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, TRUE);
    const std::string friendly = friendlyName(activation.Get());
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

    if (d3d11Aware && !sharesDevice) {
        const std::optional<uint64_t> captureAdapter = adapterOf(sharedDevice_.Get());
        logLine("h264 async mft: on adapter %llX, not the capture's %llX: no device manager, system memory only\n",
                static_cast<unsigned long long>(adapter.value_or(0)),
                static_cast<unsigned long long>(captureAdapter.value_or(0)));
    } else if (d3d11Aware) {
        std::string managerError;
        if (attachDeviceManager(transform.Get(), managerError)) {
            logLine("h264 async mft: d3d11 device manager set\n");
        } else {
            logLine("h264 async mft: d3d11 device manager FAILED: %s\n", managerError.c_str());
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
    inFlight_.clear();
    ready_ = false;
    hardware_ = false;
    mftProvidesSamples_ = false;
    credit_ = 0;
    stopped_ = false;
    stopError_.clear();
    name_.clear();
}

bool H264Encoder::encodeFrame(const uint8_t* pixels,
                              uint32_t stride,
                              int64_t time,
                              std::vector<EncodedSample>& samples,
                              std::string& error) {
    fault_ = VideoFault::Device;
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
        if (produced)
            appendOutput(produced.Get(), true, samples);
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
        if (hr == MF_E_TRANSFORM_STREAM_CHANGE && (eventGenerator_ || ++streamChanges <= kStreamChangeRetries)) {
            // The output type changed (the stream info, and whether the transform makes the samples, with it).
            if (!takeNewOutputType(error))
                return OutputStep::kFailed;
            // An asynchronous transform announces the output that was held back with a have-output event of its
            // own and refuses ProcessOutput until then; a synchronous one gives it to the retry.
            if (eventGenerator_)
                return OutputStep::kStreamChanged;
            continue;
        }
        if (failed(hr, "ProcessOutput", error))
            return OutputStep::kFailed;
        return OutputStep::kOutput;
    }
}

void H264Encoder::appendOutput(IMFSample* produced, bool keepEmpty, std::vector<EncodedSample>& samples) {
    EncodedSample encoded;
    if (!readSample(produced, encoded) || (encoded.data.empty() && !keepEmpty))
        return;
    // A viewer that joins, or recovers, at a key frame needs the parameter sets in front of it, and some encoders
    // put them only into the output type; some leave the clean-point attribute off their IDR outputs.
    completeAccessUnit(encoded, [this] { return sequenceHeader(); });
    samples.push_back(std::move(encoded));
}

std::vector<uint8_t> H264Encoder::sequenceHeader() {
    std::vector<uint8_t> header;
    ComPtr<IMFMediaType> type;
    if (FAILED(transform_->GetOutputCurrentType(0, &type)) || !type)
        return header;
    UINT8* blob = nullptr;
    UINT32 size = 0;
    if (SUCCEEDED(type->GetAllocatedBlob(MF_MT_MPEG_SEQUENCE_HEADER, &blob, &size)) && blob)
        header.assign(blob, blob + size);
    CoTaskMemFree(blob);
    return header;
}

bool H264Encoder::feedAsyncSystemMemory(int64_t time, std::vector<EncodedSample>& samples, std::string& error) {
    switch (offerFrame(samples)) {
        case Admission::kStopped:
            return failStopped(error);
        case Admission::kDrop:
            return true;
        case Admission::kFeed:
            break;
    }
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
    // A buffer of its own per frame: nothing to track.
    return submitAsync(sample.Get(), buffer.Get(), nullptr, time, samples, error);
}

bool H264Encoder::encodeTexture(void* nv12Texture,
                                int64_t time,
                                std::vector<EncodedSample>& samples,
                                std::string& error) {
    fault_ = VideoFault::Device;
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
    switch (offerFrame(samples)) {
        case Admission::kStopped:
            return failStopped(error);
        case Admission::kDrop:
            return true;
        case Admission::kFeed:
            break;
    }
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
    planar.Reset();
    DWORD length = 0;
    if (FAILED(buffer->GetCurrentLength(&length)) || length == 0) {
        error = "the DXGI buffer reported no length";
        return false;
    }
    ComPtr<IMFSample> sample;
    if (failed(mf_.createSample(&sample), "MFCreateSample(texture)", error))
        return false;
    sample->AddBuffer(buffer.Get());
    return submitAsync(sample.Get(), buffer.Get(), nv12Texture, time, samples, error);
}

void H264Encoder::forgetReleasedTextures() {
    // The transform holds a reference to every input sample it has not finished with (ProcessInput), or to its
    // buffer; ours are one on the sample and two on the buffer (ours and the sample's). Counts read while a
    // transform thread lets go can only be too high, which keeps a texture busy a frame longer.
    std::erase_if(inFlight_, [](const TextureInFlight& entry) {
        return referenceCount(entry.sample.Get()) <= 1 && referenceCount(entry.buffer.Get()) <= 2;
    });
}

bool H264Encoder::admitTexture(void* nv12Texture) {
    if (!eventGenerator_ || !nv12Texture)
        return true;
    forgetReleasedTextures();
    for (const TextureInFlight& entry : inFlight_) {
        if (entry.texture != nv12Texture)
            continue;
        countOffer();
        ++statistics_.dropped;
        ++statistics_.ringBusy;
        return false;
    }
    return true;
}

void H264Encoder::countOffer() {
    ++statistics_.offered;
    if (statistics_.offered % 60 != 0)
        return;
    logLine(
        "h264 async: offered=%lld fed=%lld dropped=%lld | events needinput=%lld haveoutput=%lld other=%lld "
        "emptypolls=%lld lastGetEvent=0x%08lX | credit=%d\n",
        static_cast<long long>(statistics_.offered), static_cast<long long>(statistics_.fed),
        static_cast<long long>(statistics_.dropped), static_cast<long long>(statistics_.needInputEvents),
        static_cast<long long>(statistics_.haveOutputEvents), static_cast<long long>(otherEvents.load()),
        static_cast<long long>(emptyPolls.load()), static_cast<unsigned long>(lastGetEventResult.load()),
        static_cast<int>(credit_));
}

H264Encoder::Admission H264Encoder::offerFrame(std::vector<EncodedSample>& samples) {
    pumpEvents(samples);
    if (stopped_)
        return Admission::kStopped;
    countOffer();
    if (credit_ > 0)
        return Admission::kFeed;
    ++statistics_.dropped;
    return Admission::kDrop;
}

bool H264Encoder::submitAsync(IMFSample* sample,
                              IMFMediaBuffer* buffer,
                              void* texture,
                              int64_t time,
                              std::vector<EncodedSample>& samples,
                              std::string& error) {
    sample->SetSampleTime(time);
    sample->SetSampleDuration(10000000 / fps_);
    const HRESULT hr = transform_->ProcessInput(0, sample, 0);
    if (hr == MF_E_NOTACCEPTING) {
        // "Not now", even after a need-input event: this frame is lost, the transform is fine. The credit stays:
        // the request it stands for has not been answered with a frame, and the transform may still wait for one.
        ++statistics_.dropped;
        ++statistics_.notAccepted;
        return true;
    }
    if (failed(hr, "ProcessInput(async)", error))
        return false;
    --credit_;
    ++statistics_.fed;
    if (texture) {
        forgetReleasedTextures();
        inFlight_.push_back({sample, buffer, texture});
    }
    // Output usually follows within a millisecond or two; waiting that long keeps the frame's output with the
    // frame, and the bound keeps a slow encoder from stalling the loop. What comes later is collected by the
    // next call, or by collectPending.
    const size_t before = samples.size();
    for (int i = 0; i < kFeedWaits; ++i) {
        if (samples.size() > before)
            break;
        pumpEvents(samples);
        // A stop seen here fails the next call; this frame was taken.
        if (samples.size() > before || stopped_)
            break;
        clock_.sleepMs(1);
    }
    return true;
}

bool H264Encoder::collectPending(std::vector<EncodedSample>& samples, std::string& error) {
    fault_ = VideoFault::Device;
    if (!transform_ || !ready_ || !eventGenerator_)
        return true;
    if (!stopped_)
        pumpEvents(samples);
    return stopped_ ? failStopped(error) : true;
}

bool H264Encoder::failStopped(std::string& error) {
    error = stopError_;
    fault_ = VideoFault::Stopped;
    return false;
}

void H264Encoder::pumpEvents(std::vector<EncodedSample>& samples) {
    if (!eventGenerator_ || stopped_)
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
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        event.Reset();
        if (type == MEError || FAILED(status)) {
            // The transform has stopped (an asynchronous transform reports its failures only this way): nothing
            // more comes out of it, and what is still queued does not matter.
            if (type == METransformNeedInput)
                ++statistics_.needInputEvents;
            else if (type == METransformHaveOutput)
                ++statistics_.haveOutputEvents;
            else
                ++otherEvents;
            char label[64];
            const char* name = eventName(type);
            if (name)
                std::snprintf(label, sizeof label, "encoder event %s", name);
            else
                std::snprintf(label, sizeof label, "encoder event %lu", static_cast<unsigned long>(type));
            stopped_ = true;
            stopError_ = mfFailure(label, static_cast<uint32_t>(status));
            return;
        }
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
        return step != OutputStep::kFailed;
    if (produced)
        appendOutput(produced.Get(), false, samples);
    return true;
}
