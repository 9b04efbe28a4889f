// H264Encoder under Wine: real Media Foundation (MFStartup, samples, memory buffers, the DXGI device manager
// and surface buffers) and real Direct3D 11 devices and textures, with scripted encoder transforms in place of
// the H.264 encoders that Wine does not have.
#include "encode/win/h264_encoder.h"

#include <codecapi.h>
#include <d3d11_4.h>
#include <gtest/gtest.h>
#include <mferror.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/capturing_log.h"
#include "testing/fake_clock.h"
#include "testing/win/fake_h264_transform.h"

using Microsoft::WRL::ComPtr;

namespace {

// Media Foundation as the encoder sees it: the real functions, with start-up, shut-down and sample creation
// counted and, on request, failing.
struct MfHooks {
    MediaFoundation real;
    int startups = 0;
    int shutdowns = 0;
    int samplesCreated = 0;
    HRESULT startupResult = S_OK;
    HRESULT createSampleResult = S_OK;
    std::string loadError;  // non-empty: the loader fails with this text
};
MfHooks hooks;

HRESULT WINAPI hookedStartup(ULONG version, DWORD flags) {
    ++hooks.startups;
    if (version != MF_VERSION || flags != MFSTARTUP_LITE)
        return E_INVALIDARG;
    return FAILED(hooks.startupResult) ? hooks.startupResult : hooks.real.startup(version, flags);
}

HRESULT WINAPI hookedShutdown() {
    ++hooks.shutdowns;
    return S_OK;  // the test process keeps Media Foundation running for the next test
}

HRESULT WINAPI hookedCreateSample(IMFSample** sample) {
    ++hooks.samplesCreated;
    if (FAILED(hooks.createSampleResult)) {
        *sample = nullptr;
        return hooks.createSampleResult;
    }
    return hooks.real.createSample(sample);
}

bool hookedLoader(MediaFoundation& functions, std::string& error) {
    if (!hooks.loadError.empty()) {
        error = hooks.loadError;
        return false;
    }
    if (!loadMediaFoundation(functions, error))
        return false;
    hooks.real = functions;
    functions.startup = hookedStartup;
    functions.shutdown = hookedShutdown;
    functions.createSample = hookedCreateSample;
    return true;
}

constexpr uint32_t kHardware = 0x44;
constexpr uint32_t kSoftware = 0x41;
constexpr int64_t kStep = 333333;  // one frame at 30 fps

ComPtr<ID3D11Device> makeDevice() {
    ComPtr<ID3D11Device> device;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                      D3D11_SDK_VERSION, &device, nullptr, nullptr);
    return device;
}

uint64_t readUint64(IMFAttributes* store, const GUID& key) {
    UINT64 value = 0;
    EXPECT_HRESULT_SUCCEEDED(store->GetUINT64(key, &value));
    return value;
}

uint32_t readUint32(IMFAttributes* store, const GUID& key) {
    UINT32 value = 0;
    EXPECT_HRESULT_SUCCEEDED(store->GetUINT32(key, &value));
    return value;
}

GUID readGuid(IMFAttributes* store, const GUID& key) {
    GUID value{};
    EXPECT_HRESULT_SUCCEEDED(store->GetGUID(key, &value));
    return value;
}

std::vector<std::string> codecNames(const FakeH264Transform& transform) {
    std::vector<std::string> names;
    for (const auto& v : transform.codecValues)
        names.push_back(v.property + (v.refused ? " refused" : ""));
    return names;
}

class H264EncoderTest : public ::testing::Test {
  public:  // the case tables arrange through the fixture
    void SetUp() override {
        hooks = MfHooks{};
        hardware.asynchronous = true;
        hardware.attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    }

    void TearDown() override {
        encoder.reset();
        // Everything the encoder took is given back, whatever the test did.
        for (const FakeH264Transform* t : {&software, &hardware, &hardware2})
            EXPECT_EQ(t->references(), 1u) << "transform " << (t == &software ? "software" : "hardware");
        for (const FakeActivate* a : {&softwareActivate, &hardwareActivate, &hardware2Activate, &emptyActivate})
            EXPECT_EQ(a->references(), 1u);
        for (const FakeH264Transform* t : {&software, &hardware, &hardware2}) {
            EXPECT_EQ(t->liveInputs(), 0u) << "an input sample outlived the encoder";
            for (const auto& sample : t->made)
                EXPECT_EQ(referenceCount(sample.Get()), 1u) << "an output sample is still held";
        }
    }

    H264Encoder& make() {
        encoder = std::make_unique<H264Encoder>(clock, hookedLoader, &source);
        return *encoder;
    }

    void offerSoftware() { source.lists[kSoftware] = {&softwareActivate}; }
    void offerHardware() { source.lists[kHardware] = {&hardwareActivate}; }

    // Initialises a 64x48 encoder at 30 fps and 1 Mbit/s, expecting success.
    void start(bool allowHardware = true) {
        std::string error;
        ASSERT_TRUE(make().init(64, 48, 30, 1000000, allowHardware, error)) << error;
        ASSERT_EQ(error, "");
    }

    std::vector<uint8_t> frame(uint32_t width = 64, uint32_t height = 48, uint8_t value = 0xFF) {
        return std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, value);
    }

    FakeJournal journal;
    FakeClock clock;
    FakeH264Transform software{"sw", &journal};
    FakeActivate softwareActivate{"swa", &software, L"Software H.264 Encoder", &journal};
    FakeH264Transform hardware{"hw", &journal};
    FakeActivate hardwareActivate{"hwa", &hardware, L"Vendor H.264 Encoder", &journal};
    FakeH264Transform hardware2{"hw2", &journal};
    FakeActivate hardware2Activate{"hw2a", &hardware2, L"Second Vendor Encoder", &journal};
    FakeActivate emptyActivate{"none", nullptr, L"Activates Nothing", &journal};
    FakeTransformSource source;
    std::unique_ptr<H264Encoder> encoder;
};

TEST_F(H264EncoderTest, Fps0RunsAt30WithAZeroedNv12FrameOfExactSize) {
    offerSoftware();
    std::string error;
    ASSERT_TRUE(make().init(1280, 720, 0, 2000000, true, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(encoder->fps(), 30u);
    ASSERT_EQ(encoder->nv12().size(), 1382400u);
    EXPECT_EQ(std::count(encoder->nv12().begin(), encoder->nv12().end(), 0), 1382400);
    EXPECT_EQ(readUint64(software.outputType.Get(), MF_MT_FRAME_RATE), (30ull << 32) | 1);
    EXPECT_EQ(readUint64(software.inputType.Get(), MF_MT_FRAME_RATE), (30ull << 32) | 1);
    EXPECT_EQ(encoder->outputBufferSize(), 1382400u);  // cbSize 0: one NV12 frame
}

TEST_F(H264EncoderTest, NoHardwareEncoderFallsBackToSoftwareWithoutAnError) {
    offerSoftware();
    start();
    EXPECT_EQ(source.calls, (std::vector<uint32_t>{kHardware, kSoftware}));
    EXPECT_FALSE(encoder->isHardware());
    EXPECT_FALSE(encoder->acceptsTextures());
    EXPECT_TRUE(encoder->ready());
    EXPECT_EQ(encoder->name(), "Software H.264 Encoder");
    EXPECT_EQ(software.messages, (std::vector<std::string>{"FLUSH", "BEGIN_STREAMING", "START_OF_STREAM"}));
    EXPECT_EQ(hooks.startups, 1);
}

TEST_F(H264EncoderTest, HardwareNotAllowedIsNeverEnumerated) {
    offerHardware();
    offerSoftware();
    start(false);
    EXPECT_EQ(source.calls, (std::vector<uint32_t>{kSoftware}));
    EXPECT_EQ(hardwareActivate.activations, 0);
}

TEST_F(H264EncoderTest, TypesOutputFirstBaselineProgressiveWithCodecPropertiesBeforeAndAfter) {
    offerSoftware();
    std::string error;
    ASSERT_TRUE(make().init(1920, 1080, 25, 5000000, false, error)) << error;

    IMFMediaType* out = software.outputType.Get();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(readGuid(out, MF_MT_MAJOR_TYPE), MFMediaType_Video);
    EXPECT_EQ(readGuid(out, MF_MT_SUBTYPE), MFVideoFormat_H264);
    EXPECT_EQ(readUint32(out, MF_MT_AVG_BITRATE), 5000000u);
    EXPECT_EQ(readUint32(out, MF_MT_INTERLACE_MODE), 2u);
    EXPECT_EQ(readUint32(out, MF_MT_MPEG2_PROFILE), 66u);
    EXPECT_EQ(readUint64(out, MF_MT_FRAME_SIZE), (1920ull << 32) | 1080);
    EXPECT_EQ(readUint64(out, MF_MT_FRAME_RATE), (25ull << 32) | 1);
    EXPECT_EQ(readUint64(out, MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) | 1);
    UINT32 count = 0;
    out->GetCount(&count);
    EXPECT_EQ(count, 8u);

    IMFMediaType* in = software.inputType.Get();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(readGuid(in, MF_MT_MAJOR_TYPE), MFMediaType_Video);
    EXPECT_EQ(readGuid(in, MF_MT_SUBTYPE), MFVideoFormat_NV12);
    EXPECT_EQ(readUint32(in, MF_MT_INTERLACE_MODE), 2u);
    EXPECT_EQ(readUint64(in, MF_MT_FRAME_SIZE), (1920ull << 32) | 1080);
    EXPECT_EQ(readUint64(in, MF_MT_FRAME_RATE), (25ull << 32) | 1);
    EXPECT_EQ(readUint64(in, MF_MT_PIXEL_ASPECT_RATIO), (1ull << 32) | 1);
    in->GetCount(&count);
    EXPECT_EQ(count, 6u);

    const std::vector<std::string> properties = {"sw:SetValue BPictureCount", "sw:SetValue LowLatency",
                                                 "sw:SetValue RateControl", "sw:SetValue MeanBitRate",
                                                 "sw:SetValue GOPSize"};
    std::vector<std::string> expected = {"swa:ActivateObject"};
    expected.insert(expected.end(), properties.begin(), properties.end());
    expected.push_back("sw:SetOutputType");
    expected.push_back("sw:SetInputType");
    expected.insert(expected.end(), properties.begin(), properties.end());
    expected.insert(expected.end(), {"sw:FLUSH", "sw:BEGIN_STREAMING", "sw:START_OF_STREAM"});
    EXPECT_EQ(journal, expected);

    ASSERT_EQ(software.codecValues.size(), 10u);
    const struct {
        VARTYPE type;
        uint64_t value;
    } values[] = {{VT_UI4, 0}, {VT_BOOL, 1}, {VT_UI4, 0}, {VT_UI4, 5000000}, {VT_UI4, 50}};
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(software.codecValues[i].type, values[i % 5].type) << i;
        EXPECT_EQ(software.codecValues[i].value, values[i % 5].value) << i;
    }
    EXPECT_EQ(encoder->bitrate(), 5000000u);
}

TEST_F(H264EncoderTest, RefusedCodecPropertiesAreSkipped) {
    software.refusedProperties = {"LowLatency", "GOPSize", "MeanBitRate"};
    offerSoftware();
    start(false);
    EXPECT_EQ(codecNames(software),
              (std::vector<std::string>{"BPictureCount", "LowLatency refused", "RateControl", "MeanBitRate refused",
                                        "GOPSize refused", "BPictureCount", "LowLatency refused", "RateControl",
                                        "MeanBitRate refused", "GOPSize refused"}));
    EXPECT_EQ(encoder->bitrate(), 1000000u);  // stored after the properties whatever they answered
}

TEST_F(H264EncoderTest, WithoutCodecApiTheBitrateStaysZeroAndEveryChangeIsRefused) {
    software.codecApi = false;
    offerSoftware();
    start(false);
    EXPECT_EQ(encoder->bitrate(), 0u);
    EXPECT_FALSE(encoder->setBitrate(2000000));
    EXPECT_EQ(encoder->bitrate(), 0u);
    EXPECT_FALSE(encoder->forceKeyFrame());
    EXPECT_TRUE(software.codecValues.empty());
}

TEST_F(H264EncoderTest, SetBitrate) {
    EXPECT_FALSE(make().setBitrate(1000000));  // no transform
    offerSoftware();
    start(false);
    const size_t values = software.codecValues.size();
    const size_t calls = journal.size();

    EXPECT_FALSE(encoder->setBitrate(0));
    EXPECT_EQ(software.codecValues.size(), values);  // not touched
    EXPECT_EQ(journal.size(), calls);

    EXPECT_TRUE(encoder->setBitrate(3000000));
    EXPECT_EQ(encoder->bitrate(), 3000000u);
    ASSERT_EQ(software.codecValues.size(), values + 1);
    EXPECT_EQ(software.codecValues.back().property, "MeanBitRate");
    EXPECT_EQ(software.codecValues.back().type, VT_UI4);
    EXPECT_EQ(software.codecValues.back().value, 3000000u);
    EXPECT_EQ(journal.size(), calls + 1);  // the media types are not touched

    software.refusedProperties = {"MeanBitRate"};
    EXPECT_FALSE(encoder->setBitrate(4000000));
    EXPECT_EQ(encoder->bitrate(), 3000000u);
}

TEST_F(H264EncoderTest, ForceKeyFrame) {
    EXPECT_FALSE(make().forceKeyFrame());
    offerSoftware();
    start(false);
    ASSERT_TRUE(encoder->forceKeyFrame());
    EXPECT_EQ(software.codecValues.back().property, "ForceKeyFrame");
    EXPECT_EQ(software.codecValues.back().type, VT_UI4);
    EXPECT_EQ(software.codecValues.back().value, 1u);
    software.refusedProperties = {"ForceKeyFrame"};
    EXPECT_FALSE(encoder->forceKeyFrame());
}

TEST_F(H264EncoderTest, InitFailures) {
    const struct {
        const char* name;
        std::function<void(H264EncoderTest&)> arrange;
        const char* error;
    } cases[] = {
        {"no software encoder", [](H264EncoderTest&) {}, "no synchronous H.264 encoder MFT available"},
        {"enumeration fails",
         [](H264EncoderTest& t) {
             t.offerSoftware();
             t.source.results[kSoftware] = E_FAIL;
         },
         "no synchronous H.264 encoder MFT available"},
        {"activation fails",
         [](H264EncoderTest& t) {
             t.offerSoftware();
             t.softwareActivate.activateResult = E_ACCESSDENIED;
         },
         "ActivateObject failed with 0x80070005"},
        {"activation gives no transform",
         [](H264EncoderTest& t) {
             t.source.lists[kSoftware] = {&t.emptyActivate, &t.softwareActivate};
         },
         "ActivateObject failed with 0x00000000"},
        {"output type refused",
         [](H264EncoderTest& t) {
             t.offerSoftware();
             t.software.setOutputTypeResult = MF_E_INVALIDMEDIATYPE;
         },
         "SetOutputType failed with 0xC00D36B4"},
        {"input type refused",
         [](H264EncoderTest& t) {
             t.offerSoftware();
             t.software.setInputTypeResult = MF_E_INVALIDMEDIATYPE;
         },
         "SetInputType failed with 0xC00D36B4"},
        {"MFStartup fails",
         [](H264EncoderTest& t) {
             t.offerSoftware();
             hooks.startupResult = E_OUTOFMEMORY;
         },
         "MFStartup failed with 0x8007000E"},
        {"Media Foundation missing",
         [](H264EncoderTest& t) {
             t.offerSoftware();
             hooks.loadError = "Media Foundation is not available: LoadLibrary(mfplat.dll) failed (GetLastError=126)";
         },
         "Media Foundation is not available: LoadLibrary(mfplat.dll) failed (GetLastError=126)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hooks = MfHooks{};
        source = FakeTransformSource{};
        software.setOutputTypeResult = S_OK;
        software.setInputTypeResult = S_OK;
        softwareActivate.activateResult = S_OK;
        c.arrange(*this);
        std::string error = "before";
        EXPECT_FALSE(make().init(64, 48, 30, 1000000, true, error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(encoder->ready());
        encoder.reset();
        EXPECT_EQ(software.references(), 1u);
        EXPECT_EQ(softwareActivate.references(), 1u);
    }
    // Only the first software encoder is tried.
    EXPECT_EQ(softwareActivate.activations, 3);
}

TEST_F(H264EncoderTest, FriendlyNames) {
    FakeActivate unnamedSoftware{"swu", &software};
    source.lists[kSoftware] = {&unnamedSoftware};
    start(false);
    EXPECT_EQ(encoder->name(), "");
    encoder.reset();

    FakeActivate unnamedHardware{"hwu", &hardware};
    source.lists[kHardware] = {&unnamedHardware};
    start();
    EXPECT_TRUE(encoder->isHardware());
    EXPECT_EQ(encoder->name(), "hardware H.264 MFT");
    encoder.reset();
    EXPECT_EQ(hardware.references(), 1u);
    EXPECT_EQ(software.references(), 1u);

    // A name that is not ASCII arrives as UTF-8.
    FakeActivate accented{"hwn", &hardware, L"Encodeur H.264 \u00e9"};
    source.lists[kHardware] = {&accented};
    start();
    EXPECT_EQ(encoder->name(), "Encodeur H.264 \xc3\xa9");
    encoder.reset();  // before the local activation objects go
}

TEST_F(H264EncoderTest, HardwareWithoutD3d11AwarenessTakesSystemMemory) {
    offerHardware();
    offerSoftware();
    CapturingLog logged(LogLevel::Normal);
    start();
    const std::string out = logged.text();
    EXPECT_EQ(out, "h264 async mft: d3d11_aware=0 async=1 streams=1/1\n");
    EXPECT_EQ(source.calls, (std::vector<uint32_t>{kHardware}));
    EXPECT_TRUE(encoder->isHardware());
    EXPECT_FALSE(encoder->acceptsTextures());
    EXPECT_EQ(encoder->name(), "Vendor H.264 Encoder");
    EXPECT_EQ(readUint32(hardware.attributes.Get(), MF_TRANSFORM_ASYNC_UNLOCK), 1u);
    EXPECT_EQ(hardware.messages, (std::vector<std::string>{"FLUSH", "BEGIN_STREAMING", "START_OF_STREAM"}));
    EXPECT_EQ(encoder->credit(), 0);
    EXPECT_FALSE(encoder->providesSamples());
    EXPECT_EQ(softwareActivate.activations, 0);
}

TEST_F(H264EncoderTest, HardwareStreamCountsAndMissingAttributesInTheLogLine) {
    hardware.noAttributes = true;
    hardware.inputStreams = 2;
    hardware.outputStreams = 3;
    offerHardware();
    CapturingLog logged(LogLevel::Normal);
    start();
    EXPECT_EQ(logged.text(), "h264 async mft: d3d11_aware=0 async=0 streams=2/3\n");
    EXPECT_TRUE(encoder->isHardware());
}

TEST_F(H264EncoderTest, FirstHardwareActivationThatYieldsATransformIsUsed) {
    hardware2.asynchronous = true;
    source.lists[kHardware] = {&emptyActivate, &hardwareActivate, &hardware2Activate};
    hardwareActivate.activateResult = E_FAIL;
    start();
    EXPECT_EQ(encoder->name(), "Second Vendor Encoder");
    EXPECT_EQ(emptyActivate.activations, 1);
    EXPECT_EQ(hardwareActivate.activations, 1);
    EXPECT_EQ(hardware2Activate.activations, 1);
}

TEST_F(H264EncoderTest, UnusableHardwareFallsBackToSoftware) {
    const struct {
        const char* name;
        std::function<void(H264EncoderTest&)> arrange;
        int shutdowns;  // of the hardware activation
    } cases[] = {
        {"none activates", [](H264EncoderTest& t) { t.hardwareActivate.activateResult = E_FAIL; }, 0},
        {"output type refused", [](H264EncoderTest& t) { t.hardware.setOutputTypeResult = MF_E_INVALIDMEDIATYPE; }, 1},
        {"input type refused", [](H264EncoderTest& t) { t.hardware.setInputTypeResult = MF_E_INVALIDMEDIATYPE; }, 1},
        {"no event generator", [](H264EncoderTest& t) { t.hardware.asynchronous = false; }, 1},
        {"enumeration fails", [](H264EncoderTest& t) { t.source.results[kHardware] = E_FAIL; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hardware.asynchronous = true;
        hardware.setOutputTypeResult = S_OK;
        hardware.setInputTypeResult = S_OK;
        hardwareActivate.activateResult = S_OK;
        hardwareActivate.shutdowns = 0;
        source = FakeTransformSource{};
        offerHardware();
        offerSoftware();
        c.arrange(*this);
        start();
        EXPECT_FALSE(encoder->isHardware());
        EXPECT_EQ(encoder->name(), "Software H.264 Encoder");
        EXPECT_EQ(hardwareActivate.shutdowns, c.shutdowns);
        EXPECT_EQ(hardware.references(), 1u);
        EXPECT_EQ(std::count(hardware.messages.begin(), hardware.messages.end(), "END_STREAMING"), 0);
        encoder.reset();
        hardware.messages.clear();
    }
}

TEST_F(H264EncoderTest, InitialisingTwiceEndsAndShutsDownTheFirstTransformBeforeTheSecond) {
    offerSoftware();
    std::vector<ULONG> referencesAtActivation;
    softwareActivate.onActivate = [&] { referencesAtActivation.push_back(software.references()); };
    start(false);
    journal.clear();
    std::string error;
    ASSERT_TRUE(encoder->init(32, 32, 30, 500000, false, error)) << error;
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "sw:END_STREAMING");
    EXPECT_EQ(journal[1], "swa:ShutdownObject");
    EXPECT_EQ(journal[2], "swa:ActivateObject");
    EXPECT_EQ(referencesAtActivation, (std::vector<ULONG>{1, 1}));
    EXPECT_EQ(encoder->nv12().size(), 32u * 32 * 3 / 2);
    EXPECT_EQ(hooks.startups, 2);
    encoder.reset();
    EXPECT_EQ(hooks.shutdowns, 1);  // once, at destruction
}

TEST_F(H264EncoderTest, NoShutdownWhenMediaFoundationNeverStarted) {
    offerSoftware();
    hooks.startupResult = E_FAIL;
    std::string error;
    EXPECT_FALSE(make().init(64, 48, 30, 1000000, true, error));
    encoder.reset();
    EXPECT_EQ(hooks.startups, 1);
    EXPECT_EQ(hooks.shutdowns, 0);
}

TEST_F(H264EncoderTest, ResetKeepsSizeRateBitrateAndFrame) {
    offerHardware();
    start();
    ASSERT_TRUE(encoder->isHardware());
    hardware.events = {METransformNeedInput};
    std::vector<EncodedSample> samples;
    std::string error;
    const auto pixels = frame();
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_EQ(encoder->statistics().offered, 1);
    journal.clear();

    encoder->reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"hw:END_STREAMING", "hwa:ShutdownObject"}));
    EXPECT_EQ(hardware.references(), 1u);
    EXPECT_EQ(encoder->statistics().offered, 0);
    EXPECT_EQ(encoder->statistics().fed, 0);
    EXPECT_EQ(encoder->credit(), 0);
    EXPECT_FALSE(encoder->ready());
    EXPECT_FALSE(encoder->isHardware());
    EXPECT_EQ(encoder->name(), "");
    EXPECT_EQ(encoder->fps(), 30u);
    EXPECT_EQ(encoder->bitrate(), 1000000u);
    EXPECT_EQ(encoder->nv12().size(), 64u * 48 * 3 / 2);
    EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "encoder not initialised");
}

TEST_F(H264EncoderTest, NotInitialised) {
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(make().encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "encoder not initialised");
    error.clear();
    EXPECT_FALSE(encoder->encodeTexture(nullptr, 0, samples, error));
    EXPECT_EQ(error, "encoder not initialised");
}

TEST_F(H264EncoderTest, SynchronousFeedDrainsEveryOutputIncludingAnEmptyOne) {
    offerSoftware();
    software.outputs = {FakeOutput::sample({0, 0, 0, 1, 0x65}, true, 1234), FakeOutput::sample({}),
                        FakeOutput::sample({0, 0, 1, 0x41})};
    start(false);
    // A white frame: Y 235, U 128, V 128.
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 666666, samples, error)) << error;
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[0].data, (std::vector<uint8_t>{0, 0, 0, 1, 0x65}));
    EXPECT_TRUE(samples[0].keyFrame);
    EXPECT_EQ(samples[0].time, 1234);
    EXPECT_TRUE(samples[1].data.empty());
    EXPECT_FALSE(samples[1].keyFrame);
    EXPECT_EQ(samples[1].time, 0);
    EXPECT_EQ(samples[2].data.size(), 4u);
    EXPECT_EQ(software.processOutputs, 4);  // three outputs, then need-more-input
    EXPECT_EQ(software.outputOffered, (std::vector<bool>{true, true, true, true}));

    ASSERT_EQ(software.inputs.size(), 1u);
    const FakeInput& input = software.inputs[0];
    EXPECT_EQ(input.time, 666666);
    EXPECT_EQ(input.duration, 333333);
    const std::vector<uint8_t>& bytes = input.bytes;
    ASSERT_EQ(input.length, 64u * 48 * 3 / 2);
    ASSERT_EQ(bytes.size(), 64u * 48 * 3 / 2);
    EXPECT_EQ(bytes[0], 235);
    EXPECT_EQ(bytes[64 * 48 - 1], 235);
    EXPECT_EQ(bytes[64 * 48], 128);
    EXPECT_EQ(bytes[64 * 48 + 1], 128);
    EXPECT_EQ(bytes.back(), 128);
    EXPECT_EQ(encoder->nv12()[0], 235);
}

TEST_F(H264EncoderTest, OutputBuffersTakeTheStreamsSize) {
    software.streamInfoSize = 16;
    software.outputs = {FakeOutput::sample(std::vector<uint8_t>(16, 7)),
                        FakeOutput::sample(std::vector<uint8_t>(17, 7))};
    offerSoftware();
    start(false);
    EXPECT_EQ(encoder->outputBufferSize(), 16u);
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "ProcessOutput failed with 0xC00D36B1");  // 17 bytes do not fit
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].data.size(), 16u);
}

TEST_F(H264EncoderTest, SynchronousInputResults) {
    const struct {
        const char* name;
        HRESULT input;
        HRESULT createSample;
        bool ok;
        const char* error;
        size_t samples;
    } cases[] = {
        {"not accepting: the frame is lost, output drained", MF_E_NOTACCEPTING, S_OK, true, "", 1},
        {"refused", E_FAIL, S_OK, false, "ProcessInput failed with 0x80004005", 0},
        {"no sample", S_OK, E_OUTOFMEMORY, false, "ProcessInput failed with 0x8007000E", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offerSoftware();
        start(false);
        software.inputs.clear();
        software.inputResults = {c.input};
        software.outputs = {FakeOutput::sample({1, 2, 3})};
        hooks.createSampleResult = c.createSample;
        const auto pixels = frame();
        std::vector<EncodedSample> samples;
        std::string error;
        EXPECT_EQ(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error), c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(samples.size(), c.samples);
        EXPECT_TRUE(software.inputs.empty());
        hooks.createSampleResult = S_OK;
        software.outputs.clear();
        encoder.reset();
    }
}

TEST_F(H264EncoderTest, SynchronousOutputFailureKeepsWhatCameBefore) {
    offerSoftware();
    software.outputs = {FakeOutput::sample({9}), FakeOutput::failure(E_UNEXPECTED)};
    start(false);
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "ProcessOutput failed with 0x8000FFFF");
    EXPECT_EQ(samples.size(), 1u);
    // The transform stays usable.
    error.clear();
    EXPECT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
}

TEST_F(H264EncoderTest, SynchronousStreamChangeTakesTheNewTypeAndRetries) {
    offerSoftware();
    software.outputs = {FakeOutput::streamChange(8192), FakeOutput::sample({0, 0, 1, 0x67}, true)};
    start(false);
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0].keyFrame);
    EXPECT_EQ(software.availableTypeRequests, 1);
    EXPECT_EQ(readUint32(software.outputType.Get(), MF_MT_MPEG2_PROFILE), 77u);  // the transform's own type
    EXPECT_EQ(encoder->outputBufferSize(), 8192u);
}

TEST_F(H264EncoderTest, EndlessStreamChangesFail) {
    offerSoftware();
    for (int i = 0; i < 10; ++i)
        software.outputs.push_back(FakeOutput::streamChange());
    start(false);
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "ProcessOutput failed with 0xC00D6D61");
    EXPECT_EQ(software.availableTypeRequests, 4);
}

TEST_F(H264EncoderTest, TextureOnASynchronousEncoderFailsBeforeLookingAtTheTexture) {
    offerSoftware();
    start(false);
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(encoder->encodeTexture(nullptr, 0, samples, error));
    EXPECT_EQ(error, "texture input needs the asynchronous hardware path");
    EXPECT_EQ(software.processInputs, 0);
}

TEST_F(H264EncoderTest, TextureOnHardwareWithoutAManagerFails) {
    offerHardware();
    start();
    hardware.events = {METransformNeedInput};
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(encoder->encodeTexture(nullptr, 0, samples, error));
    EXPECT_EQ(error, "texture input needs the asynchronous hardware path");
    EXPECT_EQ(encoder->statistics().offered, 0);
}

TEST_F(H264EncoderTest, NoCreditDropsTheFrameWithoutMakingASample) {
    offerHardware();
    start();
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    const int made = hooks.samplesCreated;
    EXPECT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "");
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(encoder->statistics().dropped, 1);
    EXPECT_EQ(encoder->statistics().offered, 1);
    EXPECT_EQ(encoder->statistics().fed, 0);
    EXPECT_EQ(hooks.samplesCreated, made);
    EXPECT_EQ(hardware.processInputs, 0);
    EXPECT_EQ(hardware.blockingGetEvents, 0);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(H264EncoderTest, AsynchronousFeedTakesCreditAndCollectsTheOutput) {
    offerHardware();
    start();
    hardware.events = {METransformNeedInput};
    hardware.eventsAfterInput = {METransformHaveOutput, METransformNeedInput};
    hardware.outputs = {FakeOutput::sample({0, 0, 0, 1, 0x65}, true, 999)};
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 333333, samples, error)) << error;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0].keyFrame);
    EXPECT_EQ(samples[0].time, 999);
    EXPECT_EQ(encoder->statistics().fed, 1);
    EXPECT_EQ(encoder->statistics().needInputEvents, 2);
    EXPECT_EQ(encoder->statistics().haveOutputEvents, 1);
    EXPECT_EQ(encoder->credit(), 1);
    EXPECT_TRUE(clock.sleeps.empty());  // output came at the first pump
    EXPECT_EQ(hardware.outputOffered, (std::vector<bool>{true}));
    ASSERT_EQ(hardware.inputs.size(), 1u);
    EXPECT_EQ(hardware.inputs[0].time, 333333);
    EXPECT_EQ(hardware.inputs[0].duration, 333333);
    EXPECT_EQ(hardware.inputs[0].length, 64u * 48 * 3 / 2);
    EXPECT_EQ(hardware.blockingGetEvents, 0);
}

TEST_F(H264EncoderTest, AsynchronousWaitIsBoundedAndEndsWithTheOutput) {
    offerHardware();
    start();
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;

    // No output at all: twenty 1 ms sleeps.
    hardware.events = {METransformNeedInput};
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_EQ(clock.sleeps, std::vector<int64_t>(20, 1));
    EXPECT_TRUE(samples.empty());

    // Output announced during the third sleep: the wait ends at the next pump.
    clock.sleeps.clear();
    hardware.events = {METransformNeedInput};
    hardware.outputs = {FakeOutput::sample({5})};
    clock.onTick = [&](int64_t) {
        if (clock.sleeps.size() == 3)
            hardware.events.push_back(METransformHaveOutput);
    };
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_EQ(clock.sleeps.size(), 3u);
    EXPECT_EQ(samples.size(), 1u);
    clock.onTick = nullptr;
}

TEST_F(H264EncoderTest, AsynchronousEmptyOutputYieldsNoSample) {
    offerHardware();
    start();
    hardware.events = {METransformNeedInput, METransformHaveOutput, METransformHaveOutput};
    hardware.outputs = {FakeOutput::sample({})};  // then need-more-input
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(hardware.processOutputs, 2);
    EXPECT_EQ(encoder->statistics().haveOutputEvents, 2);
}

TEST_F(H264EncoderTest, TransformThatProvidesSamples) {
    for (const DWORD flags :
         {DWORD{MFT_OUTPUT_STREAM_PROVIDES_SAMPLES}, DWORD{MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES}}) {
        SCOPED_TRACE(flags);
        hardware.streamInfoFlags = flags;
        offerHardware();
        start();
        EXPECT_TRUE(encoder->providesSamples());
        hardware.outputOffered.clear();
        hardware.events = {METransformNeedInput, METransformHaveOutput};
        hardware.outputs = {FakeOutput::sample({1, 2, 3, 4}, false, 77)};
        const auto pixels = frame();
        std::vector<EncodedSample> samples;
        std::string error;
        ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].time, 77);
        EXPECT_FALSE(samples[0].keyFrame);
        EXPECT_EQ(hardware.outputOffered, (std::vector<bool>{false}));
        encoder.reset();
    }
    // Synchronous transforms are always given the output sample, whatever they say.
    software.streamInfoFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    offerSoftware();
    start(false);
    EXPECT_FALSE(encoder->providesSamples());
}

TEST_F(H264EncoderTest, AsynchronousStreamChangeRereadsWhoMakesTheSamples) {
    offerHardware();
    start();
    FakeOutput change = FakeOutput::streamChange(4096);
    change.newStreamFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    hardware.events = {METransformNeedInput, METransformHaveOutput};
    hardware.outputs = {change, FakeOutput::sample({8, 8})};
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(encoder->providesSamples());
    EXPECT_EQ(encoder->outputBufferSize(), 4096u);
    EXPECT_EQ(hardware.outputOffered, (std::vector<bool>{true, false}));
    EXPECT_EQ(hardware.availableTypeRequests, 1);
    // After the new type the output came with its own have-output event, not by asking again at once.
    EXPECT_EQ(hardware.unexpectedOutputs, 0);
    EXPECT_EQ(encoder->statistics().haveOutputEvents, 2);
}

TEST_F(H264EncoderTest, FailedCollectionEndsThePumpQuietly) {
    offerHardware();
    start();
    hardware.events = {METransformNeedInput, METransformHaveOutput, METransformNeedInput};
    hardware.outputs = {FakeOutput::failure(E_FAIL)};
    const auto before = H264Encoder::processStatistics();
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_EQ(error, "");
    // The first pump stopped at the failure (no empty poll); the 20 pumps of the wait each ended empty.
    EXPECT_EQ(H264Encoder::processStatistics().emptyPolls - before.emptyPolls, 20);
    EXPECT_EQ(H264Encoder::processStatistics().lastGetEventResult, static_cast<uint32_t>(MF_E_NO_EVENTS_AVAILABLE));
    EXPECT_EQ(encoder->credit(), 1);
    EXPECT_EQ(encoder->statistics().fed, 1);
}

TEST_F(H264EncoderTest, AsynchronousInputRefusedLeavesTheCredit) {
    offerHardware();
    start();
    hardware.events = {METransformNeedInput};
    hardware.inputResults = {E_FAIL};
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
    EXPECT_EQ(error, "ProcessInput(async) failed with 0x80004005");
    EXPECT_EQ(encoder->credit(), 1);
    EXPECT_EQ(encoder->statistics().fed, 0);
}

TEST_F(H264EncoderTest, StatisticsLineEverySixtyOffersFedOrNot) {
    offerHardware();
    start();
    hardware.events = {METransformMarker};  // an event of another kind
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    const auto base = H264Encoder::processStatistics();
    CapturingLog logged(LogLevel::Normal);
    for (int i = 1; i <= 120; ++i) {
        if (i == 120)
            hardware.events = {METransformNeedInput};
        ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    }
    const std::string out = logged.text();
    char first[300];
    std::snprintf(first, sizeof first,
                  "h264 async: offered=60 fed=0 dropped=59 | events needinput=0 haveoutput=0 other=%lld "
                  "emptypolls=%lld lastGetEvent=0xC00D3E80 | credit=0\n",
                  static_cast<long long>(base.otherEvents + 1), static_cast<long long>(base.emptyPolls + 60));
    char second[300];
    std::snprintf(second, sizeof second,
                  "h264 async: offered=120 fed=0 dropped=119 | events needinput=1 haveoutput=0 other=%lld "
                  "emptypolls=%lld lastGetEvent=0xC00D3E80 | credit=1\n",
                  static_cast<long long>(base.otherEvents + 1), static_cast<long long>(base.emptyPolls + 120));
    EXPECT_EQ(out, std::string(first) + second);
    EXPECT_EQ(encoder->statistics().fed, 1);
    EXPECT_EQ(encoder->statistics().dropped, 119);
}

TEST_F(H264EncoderTest, NotAcceptingAfterNeedInputDropsTheFrameAndKeepsTheCredit) {
    offerHardware();
    start();
    hardware.events = {METransformNeedInput};
    hardware.inputResults = {MF_E_NOTACCEPTING};
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(encoder->statistics().dropped, 1);
    EXPECT_EQ(encoder->statistics().notAccepted, 1);
    EXPECT_EQ(encoder->statistics().fed, 0);
    EXPECT_EQ(encoder->credit(), 1);
    EXPECT_TRUE(clock.sleeps.empty()) << "no wait for the output of a frame that did not go in";
    EXPECT_TRUE(encoder->isHardware());
    EXPECT_FALSE(encoder->stopped());

    // The transform's request is still open: the next frame goes in without a new need-input event.
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, kStep, samples, error)) << error;
    EXPECT_EQ(encoder->statistics().fed, 1);
    EXPECT_EQ(encoder->credit(), 0);
    ASSERT_EQ(hardware.inputs.size(), 1u);
    EXPECT_EQ(hardware.inputs[0].time, kStep);
    EXPECT_EQ(hardware.notAcceptingAnswers, 1);
}

TEST_F(H264EncoderTest, AnEventWithAFailureStatusOrMEErrorMeansTheEncoderStopped) {
    const struct {
        FakeEvent event;
        const char* error;
    } cases[] = {
        {FakeEvent(MEError, DXGI_ERROR_DEVICE_REMOVED), "encoder event MEError failed with 0x887A0005"},
        {FakeEvent(MEError, S_OK), "encoder event MEError failed with 0x00000000"},
        {FakeEvent(METransformNeedInput, E_FAIL), "encoder event METransformNeedInput failed with 0x80004005"},
        {FakeEvent(METransformHaveOutput, MF_E_HW_MFT_FAILED_START_STREAMING),
         "encoder event METransformHaveOutput failed with 0xC00D3704"},
        {FakeEvent(static_cast<MediaEventType>(700), E_OUTOFMEMORY), "encoder event 700 failed with 0x8007000E"},
    };
    const auto pixels = frame();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        FakeH264Transform transform("t");
        transform.asynchronous = true;
        FakeActivate activation("a", &transform);
        source.lists[kHardware] = {&activation};
        start();
        // Credit first, then the stop: the stop wins.
        transform.events = {METransformNeedInput, c.event, METransformNeedInput};
        std::vector<EncodedSample> samples;
        std::string error;
        EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(encoder->lastFault(), VideoFault::Stopped);
        EXPECT_TRUE(encoder->stopped());
        EXPECT_EQ(transform.processInputs, 0);
        EXPECT_EQ(transform.events.size(), 1u) << "nothing is pumped past the stop";

        // It stays stopped, and the transform is not asked again.
        const int getEvents = transform.getEvents;
        error.clear();
        EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error));
        EXPECT_EQ(error, c.error);
        error.clear();
        EXPECT_FALSE(encoder->collectPending(samples, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(encoder->lastFault(), VideoFault::Stopped);
        EXPECT_EQ(transform.getEvents, getEvents);
        EXPECT_EQ(transform.processInputs, 0);
        EXPECT_TRUE(samples.empty());
        encoder.reset();
        EXPECT_EQ(transform.references(), 1u);
    }
}

TEST_F(H264EncoderTest, AStopSeenAfterAFeedFailsTheNextCallAndCollectFindsOneBetweenCalls) {
    offerHardware();
    start();
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;

    // During the wait for the frame's output: the frame was taken and its output goes out; the next call fails.
    hardware.events = {METransformNeedInput};
    hardware.eventsAfterInput = {METransformHaveOutput, FakeEvent(MEError, E_FAIL), METransformNeedInput};
    hardware.outputs = {FakeOutput::sample({0, 0, 1, 0x41, 1})};
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_TRUE(encoder->stopped());
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_FALSE(encoder->encodeFrame(pixels.data(), 64 * 4, kStep, samples, error));
    EXPECT_EQ(error, "encoder event MEError failed with 0x80004005");
    EXPECT_EQ(encoder->lastFault(), VideoFault::Stopped);
    EXPECT_EQ(hardware.processInputs, 1);

    // A stop without output ends the wait as well: nothing more will come.
    encoder.reset();
    FakeH264Transform quiet("quiet");
    quiet.asynchronous = true;
    FakeActivate quietActivation("quiet", &quiet);
    source.lists[kHardware] = {&quietActivation};
    start();
    quiet.events = {METransformNeedInput};
    quiet.eventsAfterInput = {FakeEvent(MEError, E_FAIL)};
    samples.clear();
    clock.sleeps.clear();
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    EXPECT_TRUE(samples.empty());
    EXPECT_TRUE(encoder->stopped());
    EXPECT_TRUE(clock.sleeps.empty());

    // A new encoder starts afresh.
    encoder.reset();
    FakeH264Transform second("second");
    second.asynchronous = true;
    FakeActivate secondActivation("second", &second);
    source.lists[kHardware] = {&secondActivation};
    start();
    EXPECT_FALSE(encoder->stopped());
    // Between two frames: collectPending finds the output that came before the stop, and the stop.
    second.events = {METransformNeedInput};
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    second.events = {METransformHaveOutput, FakeEvent(MEError, E_FAIL)};
    second.outputs = {FakeOutput::sample({0, 0, 1, 0x41, 2})};
    samples.clear();
    error.clear();
    EXPECT_FALSE(encoder->collectPending(samples, error));
    EXPECT_EQ(error, "encoder event MEError failed with 0x80004005");
    EXPECT_EQ(encoder->lastFault(), VideoFault::Stopped);
    EXPECT_EQ(samples.size(), 1u);
    encoder.reset();
}

TEST_F(H264EncoderTest, OutputAfterTheWaitIsCollectedWithoutWaiting) {
    offerHardware();
    start();
    const auto pixels = frame();
    std::vector<EncodedSample> samples;
    std::string error;
    hardware.events = {METransformNeedInput};
    ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
    ASSERT_TRUE(samples.empty()) << "nothing within the wait";

    // A 4K key frame takes longer than the wait: its output is announced after the call returned.
    clock.sleeps.clear();
    hardware.events = {METransformHaveOutput};
    hardware.outputs = {FakeOutput::sample({0, 0, 1, 0x65, 7}, true, 0)};
    ASSERT_TRUE(encoder->collectPending(samples, error)) << error;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0].keyFrame);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(encoder->statistics().fed, 1) << "collecting feeds nothing";
    samples.clear();
    ASSERT_TRUE(encoder->collectPending(samples, error)) << error;
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(error, "");
}

TEST_F(H264EncoderTest, ASynchronousEncoderHasNothingPending) {
    offerSoftware();
    start(false);
    software.outputs = {FakeOutput::sample({1, 2, 3})};
    std::vector<EncodedSample> samples;
    std::string error;
    EXPECT_TRUE(encoder->collectPending(samples, error));
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(software.processOutputs, 0) << "its output is drained by each encode call";
}

TEST_F(H264EncoderTest, OddAndEmptySizesAreRefusedBeforeMediaFoundationStarts) {
    offerHardware();
    offerSoftware();
    const struct {
        uint32_t width, height;
    } sizes[] = {{65, 48}, {64, 47}, {1365, 767}, {0, 0}, {0, 48}, {64, 0}, {1, 1}};
    for (const auto& size : sizes) {
        const std::string expected = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                     " cannot be NV12: both dimensions must be even";
        std::string error;
        EXPECT_FALSE(make().init(size.width, size.height, 30, 1000000, true, error)) << expected;
        EXPECT_EQ(error, expected);
        EXPECT_FALSE(encoder->ready());
    }
    EXPECT_EQ(hooks.startups, 0);
    EXPECT_TRUE(source.calls.empty());
    std::string error;
    EXPECT_TRUE(make().init(1366, 768, 30, 1000000, false, error)) << error;
}

TEST_F(H264EncoderTest, IdrOutputsAreKeyFramesWithTheSequenceHeaderInFront) {
    const std::vector<uint8_t> header = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0x9A};
    std::vector<uint8_t> complete = header;
    complete.insert(complete.end(), idr.begin(), idr.end());
    for (const bool asynchronous : {false, true}) {
        SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
        FakeH264Transform& t = asynchronous ? hardware : software;
        t.sequenceHeader = header;
        t.outputs = {FakeOutput::sample(idr), FakeOutput::sample(slice, true), FakeOutput::sample(slice),
                     FakeOutput::sample(complete, true)};
        if (asynchronous) {
            offerHardware();
            t.events = {METransformNeedInput};
            t.eventsAfterInput = {METransformHaveOutput, METransformHaveOutput, METransformHaveOutput,
                                  METransformHaveOutput};
        } else {
            offerSoftware();
        }
        start(asynchronous);
        const auto pixels = frame();
        std::vector<EncodedSample> samples;
        std::string error;
        ASSERT_TRUE(encoder->encodeFrame(pixels.data(), 64 * 4, 0, samples, error)) << error;
        ASSERT_EQ(samples.size(), 4u);
        EXPECT_EQ(samples[0].data, complete) << "the header from the output type goes in front";
        EXPECT_TRUE(samples[0].keyFrame) << "an IDR slice without the clean-point attribute";
        EXPECT_EQ(samples[1].data, slice);
        EXPECT_TRUE(samples[1].keyFrame) << "the transform's own flag stays";
        EXPECT_EQ(samples[2].data, slice);
        EXPECT_FALSE(samples[2].keyFrame);
        EXPECT_EQ(samples[3].data, complete) << "parameter sets of its own: nothing added";
        EXPECT_TRUE(samples[3].keyFrame);
        encoder.reset();
        source = FakeTransformSource{};
    }
}

// A Direct3D 11 aware hardware encoder on the shared Wine device: a real DXGI device manager, and the NV12
// texture goes in as a real DXGI surface buffer.
class H264TextureTest : public H264EncoderTest {
  protected:
    void SetUp() override {
        H264EncoderTest::SetUp();
        device = makeDevice();
        ASSERT_TRUE(device) << "no Direct3D 11 device";
        hardware.setD3d11Aware();
        offerHardware();
    }

    ComPtr<ID3D11Texture2D> nv12Texture() {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = 64;
        desc.Height = 48;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_NV12;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        ComPtr<ID3D11Texture2D> texture;
        if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture))) {
            // Where Wine refuses NV12, any texture of the device carries the buffer path.
            desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
            device->CreateTexture2D(&desc, nullptr, &texture);
        }
        return texture;
    }

    ComPtr<ID3D11Device> device;
};

TEST_F(H264TextureTest, ManagerOnTheSharedDevice) {
    make().setSharedDevice(device.Get());
    CapturingLog logged(LogLevel::Normal);
    std::string error;
    ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
    EXPECT_EQ(logged.text(),
              "h264 async mft: d3d11_aware=1 async=1 streams=1/1\nh264 async mft: d3d11 device manager set\n");
    EXPECT_TRUE(encoder->acceptsTextures());
    EXPECT_TRUE(encoder->isHardware());
    EXPECT_EQ(hardware.messages,
              (std::vector<std::string>{"SET_D3D_MANAGER", "FLUSH", "BEGIN_STREAMING", "START_OF_STREAM"}));
    ComPtr<ID3D11Multithread> multithread;
    ASSERT_HRESULT_SUCCEEDED(device.As(&multithread));
    EXPECT_TRUE(multithread->GetMultithreadProtected());

    journal.clear();
    encoder->reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"hw:END_STREAMING", "hw:SET_D3D_MANAGER(0)", "hwa:ShutdownObject"}));
    EXPECT_FALSE(encoder->acceptsTextures());
}

TEST_F(H264TextureTest, ManagerOnADeviceOfItsOwnWithoutASharedOne) {
    CapturingLog logged(LogLevel::Normal);
    start();
    const std::string out = logged.text();
    // Wine creates the video-support device (flags 0x820) as it creates any other.
    EXPECT_EQ(out, "h264 async mft: d3d11_aware=1 async=1 streams=1/1\nh264 async mft: d3d11 device manager set\n");
    EXPECT_TRUE(encoder->acceptsTextures());
}

TEST_F(H264TextureTest, RefusedManagerLeavesSystemMemoryOnly) {
    hardware.setManagerResult = E_NOTIMPL;
    make().setSharedDevice(device.Get());
    CapturingLog logged(LogLevel::Normal);
    std::string error;
    ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
    EXPECT_EQ(logged.text(),
              "h264 async mft: d3d11_aware=1 async=1 streams=1/1\n"
              "h264 async mft: d3d11 device manager FAILED: MFT_MESSAGE_SET_D3D_MANAGER failed with 0x80004001\n");
    EXPECT_TRUE(encoder->isHardware());
    EXPECT_FALSE(encoder->acceptsTextures());
    journal.clear();
    encoder->reset();
    EXPECT_EQ(journal, (std::vector<std::string>{"hw:END_STREAMING", "hwa:ShutdownObject"}));
}

TEST_F(H264TextureTest, TextureGoesInAsADxgiSurfaceBuffer) {
    make().setSharedDevice(device.Get());
    std::string error;
    ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
    const ComPtr<ID3D11Texture2D> texture = nv12Texture();
    ASSERT_TRUE(texture);
    const ULONG textureReferences = referenceCount(texture.Get());

    std::vector<EncodedSample> samples;
    EXPECT_EQ(encoder->encodeTexture(nullptr, 0, samples, error), false);
    EXPECT_EQ(error, "no texture to encode");

    // No credit: dropped.
    error.clear();
    EXPECT_TRUE(encoder->encodeTexture(texture.Get(), 0, samples, error));
    EXPECT_EQ(encoder->statistics().dropped, 1);
    EXPECT_EQ(hardware.processInputs, 0);

    hardware.events = {METransformNeedInput};
    hardware.eventsAfterInput = {METransformHaveOutput};
    hardware.outputs = {FakeOutput::sample({0, 0, 1, 0x65}, true, 5)};
    ASSERT_TRUE(encoder->encodeTexture(texture.Get(), 666666, samples, error)) << error;
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0].keyFrame);
    ASSERT_EQ(hardware.inputs.size(), 1u);
    EXPECT_EQ(hardware.inputs[0].time, 666666);
    EXPECT_EQ(hardware.inputs[0].texture, texture.Get());
    EXPECT_GT(hardware.inputs[0].length, 0u);
    EXPECT_TRUE(hardware.inputs[0].bytes.empty());

    // The output came, so the transform let go of the input; the encoder lets go of it at its next look.
    EXPECT_EQ(hardware.heldInputs(), 0u);
    EXPECT_TRUE(encoder->admitTexture(texture.Get()));
    EXPECT_EQ(referenceCount(texture.Get()), textureReferences);
}

TEST_F(H264TextureTest, ATextureTheTransformStillHoldsIsNotWrittenAgain) {
    for (const bool bufferOnly : {false, true}) {
        SCOPED_TRACE(bufferOnly ? "the transform holds the buffer" : "the transform holds the sample");
        hardware.holdsBufferOnly = bufferOnly;
        make().setSharedDevice(device.Get());
        std::string error;
        ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
        const ComPtr<ID3D11Texture2D> first = nv12Texture();
        const ComPtr<ID3D11Texture2D> second = nv12Texture();
        std::vector<EncodedSample> samples;
        hardware.events = {METransformNeedInput};
        EXPECT_TRUE(encoder->admitTexture(first.Get()));
        ASSERT_TRUE(encoder->encodeTexture(first.Get(), 0, samples, error)) << error;
        ASSERT_EQ(hardware.heldInputs(), 1u);
        EXPECT_EQ(encoder->statistics().offered, 1);

        EXPECT_FALSE(encoder->admitTexture(first.Get())) << "still queued in the encoder";
        EXPECT_EQ(encoder->statistics().dropped, 1);
        EXPECT_EQ(encoder->statistics().ringBusy, 1);
        EXPECT_EQ(encoder->statistics().offered, 2) << "a refused frame is an offered one";
        EXPECT_TRUE(encoder->admitTexture(second.Get()));
        EXPECT_EQ(encoder->statistics().offered, 2) << "an admitted frame is counted when it is encoded";

        hardware.releaseInputs();
        EXPECT_TRUE(encoder->admitTexture(first.Get())) << "the transform has let go";
        EXPECT_EQ(encoder->texturesInFlight(), 0u);

        // A frame the transform did not take is not waited for.
        hardware.inputResults = {MF_E_NOTACCEPTING};
        hardware.events = {METransformNeedInput};
        ASSERT_TRUE(encoder->encodeTexture(second.Get(), 0, samples, error)) << error;
        EXPECT_EQ(encoder->statistics().notAccepted, 1);
        EXPECT_TRUE(encoder->admitTexture(second.Get()));

        // A new encoder forgets what the old one was given, and keeps none of its samples.
        const ULONG unused = referenceCount(second.Get());
        ASSERT_TRUE(encoder->encodeTexture(second.Get(), 0, samples, error)) << error;
        EXPECT_FALSE(encoder->admitTexture(second.Get()));
        ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
        EXPECT_EQ(encoder->texturesInFlight(), 0u);
        EXPECT_EQ(referenceCount(second.Get()), unused);
        EXPECT_TRUE(encoder->admitTexture(second.Get()));
        encoder.reset();
        hardware.inputResults.clear();
        hardware.events.clear();
    }
}

// The adapter of Wine's device, as the capture's adapter.
uint64_t adapterLuid(ID3D11Device* device) {
    ComPtr<IDXGIDevice> dxgi;
    ComPtr<IDXGIAdapter> adapter;
    DXGI_ADAPTER_DESC desc{};
    EXPECT_HRESULT_SUCCEEDED(device->QueryInterface(IID_PPV_ARGS(&dxgi)));
    EXPECT_HRESULT_SUCCEEDED(dxgi->GetAdapter(&adapter));
    EXPECT_HRESULT_SUCCEEDED(adapter->GetDesc(&desc));
    return packLuid(desc.AdapterLuid);
}

// A laptop with two GPUs: the first encoder by merit ("hw") is the discrete GPU's, the capture's device is on
// the other adapter, whose encoder ("hw2") comes second.
TEST_F(H264TextureTest, AnEncoderOfTheCapturesAdapterIsPreferredAndOnlyItSharesTheDevice) {
    const uint64_t capture = adapterLuid(device.Get());
    const uint64_t discrete = capture ^ 0x0000001200000034ull;
    hardware2.asynchronous = true;
    hardware2.setD3d11Aware();
    struct Case {
        const char* name;
        bool adapterQueries;  // MFTEnum2 is there
        FakeLuidReport discreteReport, captureReport;
        bool both;  // both encoders are installed (else only the discrete GPU's)
        bool captureActivates;
        bool shareDevice;  // the capture's device is offered
        const char* used;  // the encoder's name
        bool hardware, textures;
        int discreteActivations;
    };
    const Case cases[] = {
        {"MFTEnum2 lists the capture's encoder, which names no adapter", true, FakeLuidReport::Blob,
         FakeLuidReport::None, true, true, true, "Second Vendor Encoder", true, true, 0},
        {"without MFTEnum2 the activation objects tell", false, FakeLuidReport::Blob, FakeLuidReport::Blob, true, true,
         true, "Second Vendor Encoder", true, true, 0},
        {"... also as 64-bit values", false, FakeLuidReport::Uint64, FakeLuidReport::Uint64, true, true, true,
         "Second Vendor Encoder", true, true, 0},
        {"only another adapter's encoder: system memory", false, FakeLuidReport::Blob, FakeLuidReport::None, false,
         true, true, "Vendor H.264 Encoder", true, false, 1},
        {"MFTEnum2 finds none on the capture's adapter", true, FakeLuidReport::None, FakeLuidReport::None, false, true,
         true, "Vendor H.264 Encoder", true, false, 1},
        {"nobody can tell: the first by merit, as before", false, FakeLuidReport::None, FakeLuidReport::None, true,
         true, true, "Vendor H.264 Encoder", true, true, 1},
        {"the capture's encoder does not start: another adapter's is not tried", true, FakeLuidReport::Blob,
         FakeLuidReport::Blob, true, false, true, "Software H.264 Encoder", false, false, 0},
        {"no device offered: the first by merit, on a device of its own", true, FakeLuidReport::Blob,
         FakeLuidReport::Blob, true, true, false, "Vendor H.264 Encoder", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = FakeTransformSource{};
        source.adapterQueries = c.adapterQueries;
        hardwareActivate.belongsTo(discrete, c.discreteReport);
        hardware2Activate.belongsTo(capture, c.captureReport);
        hardwareActivate.activations = 0;
        hardware2Activate.activateResult = c.captureActivates ? S_OK : E_FAIL;
        source.lists[kHardware] = {&hardwareActivate};
        if (c.both)
            source.lists[kHardware].push_back(&hardware2Activate);
        offerSoftware();
        make().setSharedDevice(c.shareDevice ? device.Get() : nullptr);
        CapturingLog logged(LogLevel::Normal);
        std::string error;
        ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
        const std::string out = logged.text();
        EXPECT_EQ(encoder->name(), c.used);
        EXPECT_EQ(encoder->isHardware(), c.hardware);
        EXPECT_EQ(encoder->acceptsTextures(), c.textures);
        EXPECT_EQ(hardwareActivate.activations, c.discreteActivations);
        const bool otherAdapter = c.hardware && !c.textures;
        EXPECT_EQ(out.find("h264 async mft: on adapter ") != std::string::npos, otherAdapter) << out;
        if (c.adapterQueries && c.shareDevice) {
            EXPECT_EQ(source.adapterCalls, std::vector<uint64_t>{capture});
        }
        if (!c.shareDevice) {
            EXPECT_TRUE(source.adapterCalls.empty());
        }
        encoder.reset();
    }
}

TEST_F(H264TextureTest, TheOtherAdaptersEncoderIsNamedInTheLogLine) {
    const uint64_t capture = adapterLuid(device.Get());
    hardwareActivate.belongsTo(0x0000000500000007ull, FakeLuidReport::Blob);
    make().setSharedDevice(device.Get());
    CapturingLog logged(LogLevel::Normal);
    std::string error;
    ASSERT_TRUE(encoder->init(64, 48, 30, 1000000, true, error)) << error;
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "h264 async mft: d3d11_aware=1 async=1 streams=1/1\n"
                  "h264 async mft: on adapter 500000007, not the capture's %llX: no device manager, system memory "
                  "only\n",
                  static_cast<unsigned long long>(capture));
    EXPECT_EQ(logged.text(), expected);
    EXPECT_EQ(std::count(hardware.messages.begin(), hardware.messages.end(), "SET_D3D_MANAGER"), 0);
}

TEST(MediaFoundationLoad, ResolvesEveryFunctionUnderWine) {
    MediaFoundation functions;
    std::string error;
    ASSERT_TRUE(loadMediaFoundation(functions, error)) << error;
    EXPECT_TRUE(functions.startup && functions.shutdown && functions.enumEx && functions.createMediaType &&
                functions.createMemoryBuffer && functions.createSample && functions.createDxgiDeviceManager &&
                functions.createDxgiSurfaceBuffer && functions.createAttributes);
    EXPECT_NE(functions.enum2, nullptr) << "Wine 8 has MFTEnum2";
    ASSERT_HRESULT_SUCCEEDED(functions.startup(MF_VERSION, MFSTARTUP_LITE));
    // Wine registers no H.264 encoder: the system source finds none, either way.
    MftEnumSource system(functions);
    std::vector<ComPtr<IMFActivate>> activations;
    for (const uint32_t flags : {kHardware, kSoftware}) {
        EXPECT_HRESULT_SUCCEEDED(system.enumerate(flags, activations));
        EXPECT_TRUE(activations.empty());
    }
    // Nor for an adapter; the query itself (an attribute store with a LUID blob) is well formed.
    ComPtr<ID3D11Device> device = makeDevice();
    ASSERT_TRUE(device);
    const HRESULT hr = system.enumerateForAdapter(kHardware, adapterLuid(device.Get()), activations);
    EXPECT_HRESULT_SUCCEEDED(hr);
    EXPECT_TRUE(activations.empty());
    // Without MFTEnum2 the system cannot say.
    functions.enum2 = nullptr;
    EXPECT_EQ(system.enumerateForAdapter(kHardware, 1, activations), E_NOTIMPL);
}

TEST(MediaFoundationLoad, WithoutAnEncoderTheSystemSourceFailsInitInSoftware) {
    FakeClock clock;
    H264Encoder encoder(clock);
    std::string error;
    EXPECT_FALSE(encoder.init(64, 48, 30, 1000000, true, error));
    EXPECT_EQ(error, "no synchronous H.264 encoder MFT available");
}

}  // namespace
