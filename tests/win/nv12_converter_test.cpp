// D3D11Nv12Converter under Wine: Wine's real device and immediate context (real textures, copies and flushes),
// wrapped by doubles that answer for the video processor Wine lacks and for the NV12 render targets Wine refuses
// to make.
#include "encode/win/nv12_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "testing/win/fake_video_processing.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr uint32_t kStreamColorSpace = 36;  // usage 0, RGB 0-255, BT.709, no xvYCC, nominal range 0-255
constexpr uint32_t kOutputColorSpace = 20;  // usage 0, BT.709, no xvYCC, nominal range 16-235

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What the converter was handed, in the order of creation, as the log names their release.
std::vector<std::string> madeInOrder(const FakeVideoRig& rig) {
    std::vector<std::string> made;
    const FakeVideoDevice& video = rig.device->video;
    if (rig.device->videoHandouts > 0)
        made.push_back("released videoDevice");
    if (rig.context->videoHandouts > 0)
        made.push_back("released videoContext");
    for (size_t i = 0; i < video.enumerators.size(); ++i) {
        if (video.enumerators[i])
            made.push_back("destroyed enumerator#" + std::to_string(i));
    }
    for (size_t i = 0; i < video.processors.size(); ++i) {
        if (video.processors[i])
            made.push_back("destroyed processor#" + std::to_string(i));
    }
    const auto& textures = rig.device->textures;
    if (!textures.empty() && textures[0].texture)
        made.push_back("destroyed " + textures[0].label);
    if (!video.inputViews.empty() && video.inputViews[0].view)
        made.push_back("destroyed inputView#0");
    for (size_t i = 1; i < textures.size(); ++i) {
        if (textures[i].texture)
            made.push_back("destroyed " + textures[i].label);
        if (i - 1 < video.outputViews.size() && video.outputViews[i - 1].view)
            made.push_back("destroyed outputView#" + std::to_string(i - 1));
    }
    return made;
}

// The release events of the objects in `made`, in the order the log saw them.
std::vector<std::string> releasesOf(const FakeVideoRig& rig, const std::vector<std::string>& made) {
    const std::set<std::string> wanted(made.begin(), made.end());
    std::vector<std::string> seen;
    for (const std::string& event : rig.log.events) {
        if (wanted.count(event))
            seen.push_back(event);
    }
    return seen;
}

std::vector<std::string> reversed(const std::vector<std::string>& list) {
    return {list.rbegin(), list.rend()};
}

class Nv12ConverterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.ok) << rig.error;
        gpu.device = static_cast<ID3D11Device*>(rig.device.get());
        gpu.context = static_cast<ID3D11DeviceContext*>(rig.context.get());
        startDevice = rig.device->references();
        startContext = rig.context->references();
        startRealDevice = rig.realDeviceReferences();
        startRealContext = rig.realContextReferences();
    }

    // Every reference taken was given back, and every object made was destroyed: after every test.
    void TearDown() override {
        if (!rig.ok)
            return;
        converter.reset();
        EXPECT_EQ(rig.log.liveObjects, 0);
        EXPECT_EQ(rig.device->references(), startDevice);
        EXPECT_EQ(rig.context->references(), startContext);
        EXPECT_EQ(rig.device->video.references(), 1u);
        EXPECT_EQ(rig.context->video.references(), 1u);
        EXPECT_EQ(rig.realDeviceReferences(), startRealDevice);
        EXPECT_EQ(rig.realContextReferences(), startRealContext);
        EXPECT_EQ(rig.device->video.unexpectedCalls, 0);
        EXPECT_EQ(rig.context->video.unexpectedCalls, 0);
        for (const FakeD3D11Device::TextureCall& call : rig.device->textures) {
            if (call.texture) {
                EXPECT_EQ(std::count(rig.log.events.begin(), rig.log.events.end(), "destroyed " + call.label), 1)
                    << call.label;
            }
        }
    }

    bool init(uint32_t width, uint32_t height, uint32_t fps = 30) {
        error = "untouched";
        return converter.init(gpu, width, height, fps, error);
    }

    ID3D11Texture2D* ring(size_t entry) const {  // the NV12 texture of ring entry `entry` of the last build
        const auto& textures = rig.device->textures;
        return textures[textures.size() - D3D11Nv12Converter::kRingSize + entry].texture;
    }

    FakeVideoRig rig;
    GpuDevice gpu;
    D3D11Nv12Converter converter;
    std::string error;
    ULONG startDevice = 0, startContext = 0, startRealDevice = 0, startRealContext = 0;
};

TEST_F(Nv12ConverterTest, BuildsWithTheContentDescriptionTexturesAndViews) {
    ASSERT_TRUE(init(1366, 768, 25)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(converter.ready());

    const FakeVideoDevice& video = rig.device->video;
    ASSERT_EQ(video.contents.size(), 1u);
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& content = video.contents[0];
    EXPECT_EQ(content.InputFrameFormat, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    EXPECT_EQ(content.InputFrameRate.Numerator, 25u);
    EXPECT_EQ(content.InputFrameRate.Denominator, 1u);
    EXPECT_EQ(content.InputWidth, 1366u);
    EXPECT_EQ(content.InputHeight, 768u);
    EXPECT_EQ(content.OutputFrameRate.Numerator, 25u);
    EXPECT_EQ(content.OutputFrameRate.Denominator, 1u);
    EXPECT_EQ(content.OutputWidth, 1366u);
    EXPECT_EQ(content.OutputHeight, 768u);
    EXPECT_EQ(content.Usage, D3D11_VIDEO_USAGE_OPTIMAL_SPEED);
    EXPECT_EQ(video.checkedFormats, (std::vector<DXGI_FORMAT>{DXGI_FORMAT_NV12, DXGI_FORMAT_B8G8R8A8_UNORM}));
    ASSERT_EQ(video.processors.size(), 1u);
    EXPECT_EQ(video.rateConversionIndexes, std::vector<UINT>{0});
    EXPECT_EQ(video.processorEnumerators[0], video.enumerators[0]);

    // One BGRA copy target, then six NV12 render targets, exactly as described.
    const auto& textures = rig.device->textures;
    ASSERT_EQ(textures.size(), 1 + D3D11Nv12Converter::kRingSize);
    for (size_t i = 0; i < textures.size(); ++i) {
        SCOPED_TRACE(textures[i].label);
        const D3D11_TEXTURE2D_DESC& d = textures[i].desc;
        EXPECT_EQ(d.Width, 1366u);
        EXPECT_EQ(d.Height, 768u);
        EXPECT_EQ(d.MipLevels, 1u);
        EXPECT_EQ(d.ArraySize, 1u);
        EXPECT_EQ(d.Format, i == 0 ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_NV12);
        EXPECT_EQ(static_cast<int>(d.Format), i == 0 ? 87 : 103);
        EXPECT_EQ(d.SampleDesc.Count, 1u);
        EXPECT_EQ(d.SampleDesc.Quality, 0u);
        EXPECT_EQ(d.Usage, D3D11_USAGE_DEFAULT);
        EXPECT_EQ(d.BindFlags, i == 0 ? 0x28u : 0x20u);
        EXPECT_EQ(d.CPUAccessFlags, 0u);
        EXPECT_EQ(d.MiscFlags, 0u);
        ASSERT_NE(textures[i].texture, nullptr);
    }
    // Wine makes the BGRA texture itself; where it refuses an NV12 render target, the double answered.
    EXPECT_FALSE(textures[0].doubled);
    for (size_t i = 1; i < textures.size(); ++i)
        EXPECT_EQ(textures[i].doubled, FAILED(textures[i].wine)) << textures[i].label;
    std::printf("[ wine ] CreateTexture2D(NV12, render target) answered 0x%08lX\n",
                static_cast<unsigned long>(textures[1].wine));

    ASSERT_EQ(video.inputViews.size(), 1u);
    const auto& input = video.inputViews[0];
    EXPECT_EQ(input.resource, static_cast<ID3D11Resource*>(textures[0].texture));
    EXPECT_EQ(input.enumerator, video.enumerators[0]);
    EXPECT_EQ(input.inputDesc.FourCC, 0u);
    EXPECT_EQ(input.inputDesc.ViewDimension, D3D11_VPIV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(input.inputDesc.Texture2D.MipSlice, 0u);
    EXPECT_EQ(input.inputDesc.Texture2D.ArraySlice, 0u);
    ASSERT_EQ(video.outputViews.size(), D3D11Nv12Converter::kRingSize);
    for (size_t k = 0; k < D3D11Nv12Converter::kRingSize; ++k) {
        const auto& output = video.outputViews[k];
        EXPECT_EQ(output.resource, static_cast<ID3D11Resource*>(ring(k))) << k;
        EXPECT_EQ(output.enumerator, video.enumerators[0]);
        EXPECT_EQ(output.outputDesc.ViewDimension, D3D11_VPOV_DIMENSION_TEXTURE2D);
        EXPECT_EQ(output.outputDesc.Texture2D.MipSlice, 0u);
    }
}

TEST_F(Nv12ConverterTest, FpsZeroDescribesThirtyFramesASecond) {
    ASSERT_TRUE(init(1280, 720, 0)) << error;
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC& content = rig.device->video.contents.at(0);
    EXPECT_EQ(content.InputFrameRate.Numerator, 30u);
    EXPECT_EQ(content.InputFrameRate.Denominator, 1u);
    EXPECT_EQ(content.OutputFrameRate.Numerator, 30u);
    EXPECT_EQ(content.OutputFrameRate.Denominator, 1u);
}

TEST_F(Nv12ConverterTest, ConfiguresColourSpacesFormatRateAndRectangles) {
    ASSERT_TRUE(init(1366, 768)) << error;
    const FakeVideoContext& video = rig.context->video;
    ID3D11VideoProcessor* processor = rig.device->video.processors.at(0);
    const RECT whole{0, 0, 1366, 768};

    ASSERT_EQ(video.streamColorSpaces.size(), 1u);
    EXPECT_EQ(video.streamColorSpaces[0].processor, processor);
    EXPECT_EQ(video.streamColorSpaces[0].stream, 0u);
    EXPECT_EQ(video.streamColorSpaces[0].bits(), kStreamColorSpace);
    ASSERT_EQ(video.outputColorSpaces.size(), 1u);
    EXPECT_EQ(video.outputColorSpaces[0].processor, processor);
    EXPECT_EQ(video.outputColorSpaces[0].bits(), kOutputColorSpace);
    ASSERT_EQ(video.frameFormats.size(), 1u);
    EXPECT_EQ(video.frameFormats[0].processor, processor);
    EXPECT_EQ(video.frameFormats[0].stream, 0u);
    EXPECT_EQ(video.frameFormats[0].value, D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    ASSERT_EQ(video.autoProcessing.size(), 1u);
    EXPECT_EQ(video.autoProcessing[0].processor, processor);
    EXPECT_EQ(video.autoProcessing[0].stream, 0u);
    EXPECT_EQ(video.autoProcessing[0].value, FALSE);
    ASSERT_EQ(video.outputRates.size(), 1u);
    EXPECT_EQ(video.outputRates[0].processor, processor);
    EXPECT_EQ(video.outputRates[0].stream, 0u);
    EXPECT_EQ(video.outputRates[0].rate, D3D11_VIDEO_PROCESSOR_OUTPUT_RATE_NORMAL);
    EXPECT_EQ(video.outputRates[0].repeat, FALSE);
    EXPECT_FALSE(video.outputRates[0].customRate);
    for (const auto* rects : {&video.sourceRects, &video.destRects, &video.targetRects}) {
        ASSERT_EQ(rects->size(), 1u);
        const FakeVideoContext::RectCall& call = rects->front();
        EXPECT_EQ(call.processor, processor);
        EXPECT_EQ(call.stream, rects == &video.targetRects ? UINT_MAX : 0u);
        EXPECT_EQ(call.enable, TRUE);
        EXPECT_TRUE(sameRect(call.rect, whole));
    }

    std::vector<std::string> configuration;
    for (const std::string& event : rig.log.events)
        if (event.rfind("VideoProcessorSet", 0) == 0)
            configuration.push_back(event);
    EXPECT_EQ(configuration, (std::vector<std::string>{
                                 "VideoProcessorSetStreamColorSpace", "VideoProcessorSetOutputColorSpace",
                                 "VideoProcessorSetStreamFrameFormat", "VideoProcessorSetStreamAutoProcessingMode",
                                 "VideoProcessorSetStreamOutputRate", "VideoProcessorSetStreamSourceRect",
                                 "VideoProcessorSetStreamDestRect", "VideoProcessorSetOutputTargetRect"}));
}

TEST_F(Nv12ConverterTest, SizesThatCannotBeNv12FailBeforeTouchingTheDevice) {
    struct Case {
        uint32_t width, height;
        const char* text;
    };
    const Case cases[] = {
        {1365, 768, "1365x768 cannot be NV12: both dimensions must be even"},
        {0, 0, "0x0 cannot be NV12: both dimensions must be even"},
        {1366, 767, "1366x767 cannot be NV12: both dimensions must be even"},
        {0, 768, "0x768 cannot be NV12: both dimensions must be even"},
        {1366, 0, "1366x0 cannot be NV12: both dimensions must be even"},
        {4294967295u, 2, "4294967295x2 cannot be NV12: both dimensions must be even"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(init(c.width, c.height));
        EXPECT_EQ(error, c.text);
        EXPECT_FALSE(converter.ready());
    }
    EXPECT_TRUE(rig.device->video.contents.empty());
    EXPECT_TRUE(rig.device->textures.empty());
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(Nv12ConverterTest, NoDeviceOrNoContextToShare) {
    for (GpuDevice missing : {GpuDevice{}, GpuDevice{gpu.device, nullptr}, GpuDevice{nullptr, gpu.context}}) {
        error = "untouched";
        EXPECT_FALSE(converter.init(missing, 1280, 720, 30, error));
        EXPECT_EQ(error, "no capture device to share");
    }
    // The size is not looked at without a device.
    error = "untouched";
    EXPECT_FALSE(converter.init(GpuDevice{}, 1365, 768, 30, error));
    EXPECT_EQ(error, "no capture device to share");
    EXPECT_TRUE(rig.log.events.empty());
}

TEST_F(Nv12ConverterTest, SevenConversionsWalkTheRingAndFlushAfterEachBlt) {
    ASSERT_TRUE(init(1280, 720)) << error;
    ComPtr<ID3D11Texture2D> source = rig.realTexture(1280, 720);
    ASSERT_TRUE(source);
    const FakeVideoDevice& video = rig.device->video;
    const size_t expected[] = {0, 1, 2, 3, 4, 5, 0};
    for (size_t n = 0; n < 7; ++n) {
        SCOPED_TRACE("conversion " + std::to_string(n));
        const size_t mark = rig.log.events.size();
        error = "untouched";
        // The encoder asks which texture comes next before it lets a frame be converted into it.
        EXPECT_EQ(converter.nextTexture(), ring(expected[n]));
        void* nv12 = converter.convert(source.Get(), error);
        EXPECT_EQ(error, "untouched");
        ASSERT_EQ(nv12, ring(expected[n]));
        // The copy and the blt are submitted before the texture leaves the converter.
        EXPECT_EQ(rig.log.since(mark), (std::vector<std::string>{"CopyResource", "VideoProcessorBlt", "Flush"}));

        const FakeD3D11Context::CopyCall& copy = rig.context->copies.back();
        EXPECT_EQ(copy.destination, static_cast<ID3D11Resource*>(rig.device->textures[0].texture));
        EXPECT_EQ(copy.source, static_cast<ID3D11Resource*>(source.Get()));
        const FakeVideoContext::BltCall& blt = rig.context->video.blts.back();
        EXPECT_EQ(blt.processor, video.processors[0]);
        EXPECT_EQ(blt.view, video.outputViews[expected[n]].view);
        EXPECT_EQ(blt.frame, 0u);
        ASSERT_EQ(blt.streams.size(), 1u);
        const D3D11_VIDEO_PROCESSOR_STREAM& stream = blt.streams[0];
        EXPECT_EQ(stream.Enable, TRUE);
        EXPECT_EQ(stream.OutputIndex, 0u);
        EXPECT_EQ(stream.InputFrameOrField, 0u);
        EXPECT_EQ(stream.PastFrames, 0u);
        EXPECT_EQ(stream.FutureFrames, 0u);
        EXPECT_EQ(stream.ppPastSurfaces, nullptr);
        EXPECT_EQ(stream.ppFutureSurfaces, nullptr);
        EXPECT_EQ(stream.pInputSurface, video.inputViews[0].view);
    }
    EXPECT_EQ(rig.context->flushes, 7);
    EXPECT_TRUE(converter.ready());
}

TEST_F(Nv12ConverterTest, ACapturedImageOfAnotherSizeIsRefused) {
    ASSERT_TRUE(init(1280, 720)) << error;
    struct Case {
        uint32_t width, height;
        const char* text;
    };
    const Case cases[] = {
        {1920, 1080, "captured 1920x1080 but the converter was built for 1280x720"},
        {1280, 1080, "captured 1280x1080 but the converter was built for 1280x720"},
        {1920, 720, "captured 1920x720 but the converter was built for 1280x720"},
        {1278, 720, "captured 1278x720 but the converter was built for 1280x720"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ComPtr<ID3D11Texture2D> other = rig.realTexture(c.width, c.height);
        ASSERT_TRUE(other);
        const size_t mark = rig.log.events.size();
        error = "untouched";
        EXPECT_EQ(converter.convert(other.Get(), error), nullptr);
        EXPECT_EQ(error, c.text);
        // Only this frame is lost (a mode change under way): the converter is not at fault.
        EXPECT_EQ(converter.lastFault(), VideoFault::Frame);
        EXPECT_EQ(rig.log.since(mark), std::vector<std::string>{});  // no copy, no blt
        EXPECT_TRUE(converter.ready());
        EXPECT_EQ(converter.nextTexture(), ring(0));
    }

    // The refused images did not use a ring entry.
    ComPtr<ID3D11Texture2D> fitting = rig.realTexture(1280, 720);
    EXPECT_EQ(converter.convert(fitting.Get(), error), ring(0)) << error;
}

TEST_F(Nv12ConverterTest, AFailedBltStillMovesTheRingOn) {
    ASSERT_TRUE(init(1280, 720)) << error;
    ComPtr<ID3D11Texture2D> source = rig.realTexture(1280, 720);
    rig.context->video.bltResults = {S_OK, E_FAIL, S_OK};
    EXPECT_EQ(converter.convert(source.Get(), error), ring(0));
    const size_t mark = rig.log.events.size();
    error = "untouched";
    EXPECT_EQ(converter.convert(source.Get(), error), nullptr);
    EXPECT_EQ(error, "VideoProcessorBlt: HRESULT 0x80004005");
    EXPECT_EQ(converter.lastFault(), VideoFault::Device);
    EXPECT_EQ(converter.nextTexture(), ring(2));
    EXPECT_EQ(rig.log.since(mark), (std::vector<std::string>{"CopyResource", "VideoProcessorBlt"}));
    EXPECT_EQ(rig.context->video.blts.back().view, rig.device->video.outputViews[1].view);
    EXPECT_TRUE(converter.ready());
    EXPECT_EQ(converter.convert(source.Get(), error), ring(2));
}

TEST_F(Nv12ConverterTest, ConvertWithoutABuildIsNotInitialised) {
    ComPtr<ID3D11Texture2D> source = rig.realTexture(1280, 720);
    error = "untouched";
    EXPECT_EQ(converter.convert(source.Get(), error), nullptr);
    EXPECT_EQ(error, "the converter is not initialised");
    EXPECT_EQ(converter.lastFault(), VideoFault::Device);
    EXPECT_EQ(converter.nextTexture(), nullptr);

    ASSERT_TRUE(init(1280, 720)) << error;
    // A refused size first, so that the fault is seen to be set again by the next failure.
    ComPtr<ID3D11Texture2D> other = rig.realTexture(640, 480);
    EXPECT_EQ(converter.convert(other.Get(), error), nullptr);
    ASSERT_EQ(converter.lastFault(), VideoFault::Frame);
    error = "untouched";
    EXPECT_EQ(converter.convert(nullptr, error), nullptr);  // no source texture
    EXPECT_EQ(error, "the converter is not initialised");
    EXPECT_EQ(converter.lastFault(), VideoFault::Device);
    EXPECT_NE(converter.convert(source.Get(), error), nullptr);

    converter.reset();
    EXPECT_FALSE(converter.ready());
    EXPECT_EQ(converter.nextTexture(), nullptr);
    const size_t mark = rig.log.events.size();
    error = "untouched";
    EXPECT_EQ(converter.convert(source.Get(), error), nullptr);
    EXPECT_EQ(error, "the converter is not initialised");
    EXPECT_TRUE(rig.log.since(mark).empty());
}

TEST_F(Nv12ConverterTest, ResetReleasesInReverseOrderOfCreation) {
    ASSERT_TRUE(init(1280, 720)) << error;
    ComPtr<ID3D11Texture2D> source = rig.realTexture(1280, 720);
    ASSERT_NE(converter.convert(source.Get(), error), nullptr) << error;
    const std::vector<std::string> made = madeInOrder(rig);
    ASSERT_EQ(made.size(), 2 + 2 + 2 + 2 * D3D11Nv12Converter::kRingSize);
    const size_t mark = rig.log.events.size();
    converter.reset();
    EXPECT_EQ(rig.log.since(mark), reversed(made));
    EXPECT_EQ(rig.log.liveObjects, 0);
    EXPECT_FALSE(converter.ready());
}

TEST_F(Nv12ConverterTest, DestructionReleasesLikeReset) {
    auto own = std::make_unique<D3D11Nv12Converter>();
    ASSERT_TRUE(own->init(gpu, 640, 480, 30, error)) << error;
    const std::vector<std::string> made = madeInOrder(rig);
    const size_t mark = rig.log.events.size();
    own.reset();
    EXPECT_EQ(rig.log.since(mark), reversed(made));
}

TEST_F(Nv12ConverterTest, InitAgainReleasesTheFirstBuild) {
    ASSERT_TRUE(init(1366, 768)) << error;
    const std::vector<std::string> first = madeInOrder(rig);
    ASSERT_TRUE(init(640, 480)) << error;
    EXPECT_EQ(releasesOf(rig, first), reversed(first));
    EXPECT_EQ(rig.device->video.references(), 2u);
    EXPECT_EQ(rig.context->video.references(), 2u);
    EXPECT_EQ(rig.device->textures.back().desc.Width, 640u);
    ComPtr<ID3D11Texture2D> source = rig.realTexture(640, 480);
    EXPECT_EQ(converter.convert(source.Get(), error), ring(0)) << error;
}

// The device and context are lent: the converter never adds or releases a reference to them.
TEST_F(Nv12ConverterTest, DeviceAndContextAreLentNotOwned) {
    ASSERT_TRUE(init(1280, 720)) << error;
    EXPECT_EQ(rig.device->references(), startDevice);
    EXPECT_EQ(rig.context->references(), startContext);
    EXPECT_EQ(rig.device->video.references(), 2u);  // the video interfaces are the converter's own
    EXPECT_EQ(rig.context->video.references(), 2u);
    ComPtr<ID3D11Texture2D> source = rig.realTexture(1280, 720);
    const ULONG sourceReferences = (source->AddRef(), source->Release());
    for (int i = 0; i < 8; ++i)
        ASSERT_NE(converter.convert(source.Get(), error), nullptr) << error;
    EXPECT_EQ(rig.device->references(), startDevice);
    EXPECT_EQ(rig.context->references(), startContext);
    EXPECT_EQ((source->AddRef(), source->Release()), sourceReferences);
    converter.reset();
    EXPECT_EQ(rig.device->references(), startDevice);
    EXPECT_EQ(rig.context->references(), startContext);
    EXPECT_EQ(rig.device->video.references(), 1u);
    EXPECT_EQ(rig.context->video.references(), 1u);
}

// Each step of the build failing in turn: its text, and everything made before it released in reverse order.
TEST_F(Nv12ConverterTest, EveryBuildFailureHasItsTextAndReleasesWhatWasMade) {
    struct Case {
        const char* what;
        void (*script)(FakeVideoRig&);
        const char* text;
    };
    const Case cases[] = {
        {"no video device", [](FakeVideoRig& r) { r.device->videoDeviceAnswer = FakeAnswer::fail(E_NOINTERFACE); },
         "QueryInterface(ID3D11VideoDevice): HRESULT 0x80004002"},
        {"null video device", [](FakeVideoRig& r) { r.device->videoDeviceAnswer = FakeAnswer::nullObject(); },
         "QueryInterface(ID3D11VideoDevice): S_OK"},
        {"no video context", [](FakeVideoRig& r) { r.context->videoContextAnswer = FakeAnswer::fail(E_NOINTERFACE); },
         "QueryInterface(ID3D11VideoContext): HRESULT 0x80004002"},
        {"null video context", [](FakeVideoRig& r) { r.context->videoContextAnswer = FakeAnswer::nullObject(); },
         "QueryInterface(ID3D11VideoContext): S_OK"},
        {"enumerator", [](FakeVideoRig& r) { r.device->video.enumeratorAnswer = FakeAnswer::fail(E_INVALIDARG); },
         "CreateVideoProcessorEnumerator: E_INVALIDARG - commonly a device and output from different DXGI factories"},
        {"NV12 check fails",
         [](FakeVideoRig& r) {
             r.device->video.formats[DXGI_FORMAT_NV12] = {E_FAIL, 0};
         },
         "the video processor cannot output NV12"},
        {"NV12 input only",
         [](FakeVideoRig& r) {
             r.device->video.formats[DXGI_FORMAT_NV12] = {S_OK, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT};
         },
         "the video processor cannot output NV12"},
        {"NV12 output with the failure code",
         [](FakeVideoRig& r) {
             r.device->video.formats[DXGI_FORMAT_NV12] = {E_FAIL, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT};
         },
         "the video processor cannot output NV12"},
        {"BGRA check fails",
         [](FakeVideoRig& r) {
             r.device->video.formats[DXGI_FORMAT_B8G8R8A8_UNORM] = {E_FAIL, 0};
         },
         "the video processor cannot take BGRA input"},
        {"BGRA output only",
         [](FakeVideoRig& r) {
             r.device->video.formats[DXGI_FORMAT_B8G8R8A8_UNORM] = {S_OK, D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT};
         },
         "the video processor cannot take BGRA input"},
        {"processor",
         [](FakeVideoRig& r) { r.device->video.processorAnswer = FakeAnswer::fail(DXGI_ERROR_UNSUPPORTED); },
         "CreateVideoProcessor: DXGI_ERROR_UNSUPPORTED - duplication unsupported by this adapter or driver"},
        {"bgra texture", [](FakeVideoRig& r) { r.device->textureResults = {E_OUTOFMEMORY}; },
         "CreateTexture2D(bgra source): HRESULT 0x8007000E"},
        {"input view", [](FakeVideoRig& r) { r.device->video.inputViewAnswer = FakeAnswer::fail(E_FAIL); },
         "CreateVideoProcessorInputView: HRESULT 0x80004005"},
        {"null input view", [](FakeVideoRig& r) { r.device->video.inputViewAnswer = FakeAnswer::nullObject(); },
         "CreateVideoProcessorInputView: S_OK"},
        {"first nv12 texture",
         [](FakeVideoRig& r) {
             r.device->textureResults = {S_OK, E_OUTOFMEMORY};
         },
         "CreateTexture2D(nv12): HRESULT 0x8007000E"},
        {"fourth nv12 texture",
         [](FakeVideoRig& r) {
             r.device->textureResults = {S_OK, S_OK, S_OK, S_OK, E_OUTOFMEMORY};
         },
         "CreateTexture2D(nv12): HRESULT 0x8007000E"},
        {"last output view",
         [](FakeVideoRig& r) {
             r.device->video.outputViewAnswers = {FakeAnswer{}, FakeAnswer{}, FakeAnswer{},
                                                  FakeAnswer{}, FakeAnswer{}, FakeAnswer::fail(E_INVALIDARG)};
         },
         "CreateVideoProcessorOutputView: E_INVALIDARG - commonly a device and output from different DXGI factories"},
        {"null second output view",
         [](FakeVideoRig& r) {
             r.device->video.outputViewAnswers = {FakeAnswer{}, FakeAnswer::nullObject()};
         },
         "CreateVideoProcessorOutputView: S_OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeVideoRig own;
        ASSERT_TRUE(own.ok) << own.error;
        c.script(own);
        D3D11Nv12Converter failing;
        const GpuDevice device{static_cast<ID3D11Device*>(own.device.get()),
                               static_cast<ID3D11DeviceContext*>(own.context.get())};
        std::string text = "untouched";
        EXPECT_FALSE(failing.init(device, 1280, 720, 30, text));
        EXPECT_EQ(text, c.text);
        ASSERT_FALSE(failing.ready());  // a half-built converter must not be driven further
        EXPECT_EQ(own.log.liveObjects, 0);
        EXPECT_EQ(own.device->references(), 1u);
        EXPECT_EQ(own.context->references(), 1u);
        EXPECT_EQ(own.device->video.references(), 1u);
        EXPECT_EQ(own.context->video.references(), 1u);
        EXPECT_TRUE(own.context->video.streamColorSpaces.empty());  // no configuration of a half-built processor
        // Released in reverse order of creation.
        const std::vector<std::string> made = madeInOrder(own);
        EXPECT_EQ(releasesOf(own, made), reversed(made));
        // The failed build is forgotten: a convert finds nothing, and a later build on a good device works.
        ComPtr<ID3D11Texture2D> source = own.realTexture(1280, 720);
        text = "untouched";
        EXPECT_EQ(failing.convert(source.Get(), text), nullptr);
        EXPECT_EQ(text, "the converter is not initialised");
        EXPECT_TRUE(failing.init(gpu, 1280, 720, 30, text)) << text;
        failing.reset();
    }
}

// What Wine's own device answers: no video interfaces, so the real converter reports the first step.
TEST_F(Nv12ConverterTest, WinesOwnDeviceHasNoVideoProcessor) {
    const GpuDevice wine{rig.realDevice.Get(), rig.realContext.Get()};
    ComPtr<ID3D11VideoDevice> probe;
    if (SUCCEEDED(rig.realDevice.As(&probe)))
        GTEST_SKIP() << "this Wine has ID3D11VideoDevice";
    ComPtr<ID3D11VideoContext> videoContext;
    EXPECT_EQ(rig.realContext.As(&videoContext), E_NOINTERFACE);
    error = "untouched";
    EXPECT_FALSE(converter.init(wine, 1280, 720, 30, error));
    EXPECT_EQ(error, "QueryInterface(ID3D11VideoDevice): HRESULT 0x80004002");
}

}  // namespace
