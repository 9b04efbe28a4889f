#include "session/h264_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/session_fixture.h"

// The H.264 step's fallbacks at each of their decisions: where a frame goes when the encoder fails it.

namespace {

std::vector<FakeTransport::Message> framesOfCodec(const Session& s, FrameCodec codec) {
    std::vector<FakeTransport::Message> out;
    for (const auto& m : s.transport.sentOfType(kFrame))
        if (FrameHeaderView(m.payload).codec() == static_cast<uint8_t>(codec))
            out.push_back(m);
    return out;
}

// Every frame with content went out once, as one sample or one tile, in order: no frame was lost or held.
void expectEveryFrameSentOnce(const Session& s) {
    const std::vector<uint32_t> numbers = s.frameNumbers();
    ASSERT_FALSE(numbers.empty());
    for (size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], i + 1) << "frame " << i;
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
    EXPECT_FALSE(s.capture.held);
}

// A StartStream asks the running encoder for a key frame; one that cannot force it is started again, and when
// that start fails the frame and those after it go out as tiles (the codec is 2 until a StartStream asks
// for 3 again).
TEST(H264StepDecisions, AKeyFrameThatCannotBeForcedNorTheEncoderStartedAgainSendsTiles) {
    Session s;
    s.control.streaming = true;
    s.control.codec = 3;
    s.h264.softwareAvailable = true;
    s.h264.forceKeyFrameResult = false;
    s.h264.initErrors = {"", "SetOutputType failed with 0xC00D36B4"};
    s.at(500, [&] { s.deliver(MessageType::StartStream, R"({"codec":3})"); });
    s.run(1);
    EXPECT_EQ(s.h264.keyFrameForces, 1);
    EXPECT_EQ(s.h264.inits.size(), 2u);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{R"({"code":"h264_init","message":"SetOutputType failed with )"
                                                      R"(0xC00D36B4","recoverable":true})"}));
    EXPECT_EQ(s.control.codec, 2u);
    const auto video = framesOfCodec(s, FrameCodec::H264);
    const auto tiles = framesOfCodec(s, FrameCodec::Jpeg);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(FrameHeaderView(tiles[0].payload).frameNumber(), FrameHeaderView(video.back().payload).frameNumber() + 1)
        << "the frame whose key frame failed is the first tile";
    expectEveryFrameSentOnce(s);
}

// Only codec 3 goes to the encoder; every other value, 2 or not, streams JPEG tiles.
TEST(H264StepDecisions, OnlyCodecThreeReachesTheEncoder) {
    for (const uint32_t codec : {0u, 1u, 2u, 3u, 4u, 255u, 4294967295u}) {
        SCOPED_TRACE(codec);
        Session s;
        s.control.streaming = true;
        s.control.codec = codec;
        s.h264.softwareAvailable = true;
        s.run(1);
        const bool video = codec == 3;
        EXPECT_EQ(s.h264.inits.size(), video ? 1u : 0u);
        EXPECT_EQ(framesOfCodec(s, FrameCodec::H264).empty(), !video);
        EXPECT_EQ(framesOfCodec(s, FrameCodec::Jpeg).empty(), video);
        EXPECT_TRUE(s.statuses().empty());
    }
}

// A frame of another size starts a new encoder for it, whichever side changed.
TEST(H264StepDecisions, AFrameOfAnotherWidthOrHeightStartsANewEncoder) {
    struct Case {
        uint32_t width, height;
    };
    for (const Case& c : {Case{1920, 1200}, Case{1280, 1080}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Session s;
        s.control.streaming = true;
        s.control.codec = 3;
        s.h264.softwareAvailable = true;
        CapturedFrame first = s.capture.contentFrame();
        CapturedFrame other = first;
        other.width = c.width;
        other.height = c.height;
        other.stride = c.width * 4;
        s.capture.script = {
            {AcquireResult::Ok, first, ""}, {AcquireResult::Ok, first, ""}, {AcquireResult::Ok, other, ""}};
        s.run(1);
        ASSERT_EQ(s.h264.inits.size(), 2u);
        EXPECT_EQ(s.h264.inits[1].width, c.width);
        EXPECT_EQ(s.h264.inits[1].height, c.height);
        ASSERT_GE(s.h264.calls.size(), 4u);
        EXPECT_EQ(s.h264.calls[2].time, 0) << "the new encoder's first sample";
        const auto video = framesOfCodec(s, FrameCodec::H264);
        ASSERT_GE(video.size(), 3u);
        EXPECT_EQ(FrameHeaderView(video[2].payload).frameHeight(), c.height);
        expectEveryFrameSentOnce(s);
    }
}

// On the GPU path a frame is captured without pixels. When the encoder's new start fails at such a frame, the
// JPEG step has nothing to encode it from: the frame is released and dropped, and the next one, captured with
// pixels again, goes out as tiles.
TEST(H264StepDecisions, AFrameWithoutPixelsHandedBackToTheJpegStepIsDropped) {
    Session s;
    int bgra = 0, device = 0, context = 0;
    s.control.streaming = true;
    s.control.codec = 3;
    s.h264.hardwareAvailable = true;
    s.h264.hardwareAcceptsTextures = true;
    s.nv12.available = true;
    s.capture.texture = &bgra;
    s.capture.gpu = GpuDevice{&device, &context};
    s.h264.forceKeyFrameResult = false;
    s.h264.initErrors = {"", "SetOutputType failed with 0xC00D36B4"};
    s.at(500, [&] { s.deliver(MessageType::StartStream, R"({"codec":3})"); });
    s.run(1);
    const auto video = framesOfCodec(s, FrameCodec::H264);
    const auto tiles = framesOfCodec(s, FrameCodec::Jpeg);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(tiles.empty());
    ASSERT_EQ(s.h264.calls.size(), video.size());
    EXPECT_TRUE(s.h264.calls.back().texture) << "the encoder took textures";
    const uint32_t lastVideo = FrameHeaderView(video.back().payload).frameNumber();
    EXPECT_EQ(FrameHeaderView(tiles[0].payload).frameNumber(), lastVideo + 2)
        << "the frame without pixels sends nothing; the next one is the first tile";
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
    EXPECT_FALSE(s.capture.held);
}

}  // namespace
