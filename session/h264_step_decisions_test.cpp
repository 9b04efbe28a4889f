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

}  // namespace
