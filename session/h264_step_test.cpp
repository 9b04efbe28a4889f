#include "session/h264_step.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/capturing_log.h"
#include "testing/session_fixture.h"

namespace {

constexpr int64_t kStep30 = 333333;  // 10000000 / 30
constexpr int64_t kStep15 = 666666;
constexpr uint32_t kBitrate1080p30 = 5184000;  // 30 x 1920 x 1080 / 12

const char kNoEncoder[] = "no synchronous H.264 encoder MFT available";
const std::string kH264InitStatus =
    R"({"code":"h264_init","message":"no synchronous H.264 encoder MFT available","recoverable":true})";
const char kNothingLine[] = "h264: hardware encoder produced nothing for 30 frames, falling back to software\n";

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

std::string texturesLine(const std::string& name, int gpuReady, int texture, uint32_t gw, uint32_t gh) {
    return "h264: " + name +
           " expects textures and the GPU path is unavailable (gpu_ready=" + std::to_string(gpuReady) +
           " texture=" + std::to_string(texture) + " size=" + std::to_string(gw) + "x" + std::to_string(gh) +
           "/1920x1080); re-initialising with software H.264 rather than feeding it system memory, which this "
           "encoder does not survive\n";
}

std::vector<FakeTransport::Message> framesOfCodec(const Session& s, FrameCodec codec) {
    std::vector<FakeTransport::Message> out;
    for (const auto& m : s.transport.sentOfType(kFrame))
        if (FrameHeaderView(m.payload).codec() == static_cast<uint8_t>(codec))
            out.push_back(m);
    return out;
}

std::vector<uint32_t> videoFrameNumbers(const Session& s) {
    std::vector<uint32_t> out;
    for (const auto& m : framesOfCodec(s, FrameCodec::H264))
        out.push_back(FrameHeaderView(m.payload).frameNumber());
    return out;
}

EncodedSample sample(size_t bytes, bool key) {
    return EncodedSample{std::vector<uint8_t>(bytes, static_cast<uint8_t>(bytes)), key, 0};
}

// A clock whose every reading is one millisecond later than the one before.
struct TickingClock : Clock {
    int64_t now = 5000;
    int64_t nowMs() override { return now++; }
    void sleepMs(int64_t ms) override { now += ms; }
};

// Streams H.264 from the start: codec 3 with a software encoder available.
void streamH264(Session& s) {
    s.control.streaming = true;
    s.control.codec = 3;
    s.h264.softwareAvailable = true;
}

// A hardware encoder that takes textures, a converter that builds, and frames with textures.
struct GpuSession : Session {
    int bgra = 0, device = 0, context = 0;
    GpuSession() {
        streamH264(*this);
        h264.hardwareAvailable = true;
        h264.hardwareAcceptsTextures = true;
        nv12.available = true;
        capture.texture = &bgra;
        capture.gpu = GpuDevice{&device, &context};
    }
};

// The step alone, fed frames by the test as the loop would.
struct DirectStep {
    EventLog log;
    FakeClock clock;
    FakeTransport transport;
    SessionControl control;
    SessionArgs args{"portable", "interactive", false, 0, {}};
    FakeCapture capture{log, clock};
    FakeVideoEncoder encoder{log};
    FakeNv12Converter nv12{log};
    SessionContext session{transport, control, clock, args, {}};
    H264Step step{session, capture, &encoder, &nv12};
    int bgra = 0;
    uint8_t pixel[4] = {};

    DirectStep() {
        capture.acquireCostMs = 0;
        control.codec = 3;
        encoder.hardwareAvailable = encoder.hardwareAcceptsTextures = encoder.softwareAvailable = true;
        nv12.available = true;
    }
    // Acquires a frame as the loop does and hands it to the step; the frame goes back when the call ends.
    bool feed() {
        std::string error;
        FrameLease lease = capture.acquire(100, step.wantPixels(), error);
        CapturedFrame& frame = lease.frame();
        frame.texture = &bgra;
        frame.pixels = step.wantPixels() ? pixel : nullptr;
        ++session.counters.frameNumber;
        return step.handle(frame);
    }
};

TEST(H264Bitrate, FollowsSizeRateAndQuality) {
    struct Case {
        uint32_t width, height, fps, quality, expected;
    };
    const Case cases[] = {
        {3840, 2160, 60, 100, 20000000},        // clamped from above
        {640, 480, 5, 50, 400000},              // clamped from below
        {1920, 1080, 30, 75, kBitrate1080p30},  // unclamped
        {1920, 1080, 15, 75, kBitrate1080p30 / 2},
        {1920, 1080, 30, 150, kBitrate1080p30 * 2},
        {1920, 1080, 0, 75, kBitrate1080p30},  // fps 0 counts as 30
        {1920, 1080, 30, 0, kBitrate1080p30},  // quality 0 counts as 75
        {1001, 1001, 7, 74, 576706},           // each division truncates, in order (one division: 576707)
        {0, 0, 30, 75, 400000},
        {7680, 4320, 240, 100, 20000000},  // products past 32 bits
        {4096, 2160, 1, 100, 983040},      // 4096 x 2160 / 12 x 100 / 75
    };
    for (const Case& c : cases)
        EXPECT_EQ(bitrateFor(c.width, c.height, c.fps, c.quality), c.expected)
            << c.width << "x" << c.height << " @" << c.fps << " q" << c.quality;
}

TEST(H264SampleTime, StepsByTheRateWithoutRebasing) {
    EXPECT_EQ(sampleTime(30, 0), 0);
    EXPECT_EQ(sampleTime(30, 1), kStep30);
    EXPECT_EQ(sampleTime(30, 3), 999999);  // the step truncates before it is multiplied
    EXPECT_EQ(sampleTime(0, 3), 999999);   // 0: 30
    EXPECT_EQ(sampleTime(15, 10), 6666660);
    EXPECT_EQ(sampleTime(60, 1), 166666);
    EXPECT_EQ(sampleTime(7, 1u << 20), int64_t{1428571} << 20);
}

TEST(SendVideoSamples, SkipsEmptySamplesAndKeepsTheFrameNumber) {
    FakeTransport transport;
    TickingClock clock;
    int64_t bytesSent = 100;
    std::string error;
    const std::vector<EncodedSample> samples{sample(10, true), EncodedSample{}, sample(20, false)};
    ASSERT_TRUE(sendVideoSamples(transport, clock, samples, 1920, 1080, 7, bytesSent, error));
    const auto sent = transport.sentOfType(kFrame);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(bytesSent, 130);
    const size_t sizes[] = {10, 20};
    const uint8_t flags[] = {1, 0};
    for (size_t i = 0; i < 2; ++i) {
        const FrameHeaderView h(sent[i].payload);
        EXPECT_EQ(h.fixed0(), 0);
        EXPECT_EQ(h.codec(), 3);
        EXPECT_EQ(h.flag(), flags[i]);
        EXPECT_EQ(h.frameWidth(), 1920);
        EXPECT_EQ(h.frameHeight(), 1080);
        EXPECT_EQ(h.frameNumber(), 7u);
        EXPECT_EQ(h.time(), 5000u + i) << "a fresh clock reading per message";
        EXPECT_EQ(h.x(), 0);
        EXPECT_EQ(h.y(), 0);
        EXPECT_EQ(h.width(), 1920);
        EXPECT_EQ(h.height(), 1080);
        EXPECT_EQ(sent[i].payload.substr(kFrameHeaderSize), std::string(sizes[i], static_cast<char>(sizes[i])));
    }
}

TEST(SendVideoSamples, EmptyListSendsNothing) {
    FakeTransport transport;
    TickingClock clock;
    int64_t bytesSent = 0;
    std::string error;
    EXPECT_TRUE(sendVideoSamples(transport, clock, {}, 1920, 1080, 1, bytesSent, error));
    EXPECT_TRUE(sendVideoSamples(transport, clock, {EncodedSample{}}, 1920, 1080, 1, bytesSent, error));
    EXPECT_TRUE(transport.sent().empty());
    EXPECT_EQ(bytesSent, 0);
}

TEST(SendVideoSamples, StopsAtTheFirstFailedSend) {
    FakeTransport transport;
    TickingClock clock;
    transport.failSendsOfType(kFrame, 1, "socket closed");
    int64_t bytesSent = 0;
    std::string error;
    EXPECT_FALSE(sendVideoSamples(transport, clock, {sample(10, true), sample(20, false), sample(30, false)}, 1920,
                                  1080, 1, bytesSent, error));
    EXPECT_EQ(error, "socket closed");
    EXPECT_EQ(transport.sentOfType(kFrame).size(), 1u);
    EXPECT_EQ(bytesSent, 10);
}

TEST(H264Step, NoEncoderReportsOnceAndTheFrameGoesOutAsTiles) {
    Session s;
    s.control.streaming = true;
    s.control.codec = 3;
    s.at(500, [&] {
        EXPECT_EQ(s.control.codec, 2u);
        EXPECT_EQ(s.h264.inits.size(), 1u) << "codec 2 holds until a StartStream asks for 3";
        s.deliver(MessageType::StartStream, R"({"codec":3})");
    });
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    EXPECT_EQ(s.h264.inits.size(), 2u) << "the new StartStream tries once more";
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kH264InitStatus, kH264InitStatus}));
    EXPECT_EQ(occurrences(out, std::string("h264 init failed: ") + kNoEncoder + "\n"), 2u);
    EXPECT_EQ(s.control.codec, 2u);
    EXPECT_TRUE(s.control.settingsChanged) << "taken only while an encoder is ready";
    EXPECT_TRUE(framesOfCodec(s, FrameCodec::H264).empty());
    const auto tiles = s.transport.sentOfType(kFrame);
    ASSERT_FALSE(tiles.empty());
    EXPECT_EQ(FrameHeaderView(tiles[0].payload).codec(), 2);
    EXPECT_EQ(FrameHeaderView(tiles[0].payload).frameNumber(), 1u) << "the frame that failed to start H.264";
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
}

TEST(H264Step, HardwareEncoderThatNeverOutputsGivesWayToSoftwareForGood) {
    struct Case {
        const char* name;
        std::function<void(Session&)> script;
        size_t hardwareFrames;
    };
    const Case cases[] = {
        {"never outputs", [](Session&) {}, 30},
        {"an output restarts the count",
         [](Session& s) {
             s.h264.outputs.assign(29, {});
             s.h264.outputs.push_back({sample(5, true)});
         },
         60},
        {"dropped frames do not count",
         [](Session& s) {
             for (int i = 0; i < 60; ++i)
                 s.h264.encodeFrameErrors.push_back(i % 2 ? "ProcessInput failed with 0x80004005" : "");
         },
         59},
    };
    for (const Case& c : cases) {
        Session s;
        streamH264(s);
        s.h264.hardwareAvailable = true;
        s.h264.hardwareOutput.clear();
        c.script(s);
        s.at(2500, [&] { s.system.width = 3840; });  // a layout change: a new encoder, still software
        CapturingLog logged(LogLevel::Normal);
        s.run(4);
        const std::string out = logged.text();
        EXPECT_EQ(s.h264.callsTo(true), c.hardwareFrames) << c.name;
        EXPECT_EQ(occurrences(out, kNothingLine), 1u) << c.name;
        ASSERT_GE(s.h264.inits.size(), 3u) << c.name;
        EXPECT_TRUE(s.h264.inits[0].allowHardware) << c.name;
        for (size_t i = 1; i < s.h264.inits.size(); ++i)
            EXPECT_FALSE(s.h264.inits[i].allowHardware) << c.name << " init " << i;
        ASSERT_GT(s.h264.calls.size(), c.hardwareFrames) << c.name;
        const auto& next = s.h264.calls[c.hardwareFrames];
        EXPECT_FALSE(next.hardware) << c.name << ": software from the very next frame";
        EXPECT_EQ(next.time, 0) << c.name;
        EXPECT_EQ(out.find("expects textures"), std::string::npos) << c.name;
    }
}

TEST(H264Step, HalvingMaxFpsHalvesTheBitrateAndDoublesTheSampleStep) {
    for (const bool taken : {true, false}) {
        Session s;
        streamH264(s);
        if (!taken)
            s.h264.setBitrateResults = {false};
        s.at(500, [&] { s.deliver(MessageType::StreamSettings, R"({"quality":75,"maxFps":15})"); });
        CapturingLog logged(LogLevel::Verbose);
        s.run(2);
        const std::string out = logged.text();
        ASSERT_EQ(s.h264.inits.size(), 1u) << "no re-initialisation";
        EXPECT_EQ(s.h264.inits[0].bitrate, kBitrate1080p30);
        EXPECT_EQ(s.h264.inits[0].fps, 30u);
        EXPECT_EQ(s.h264.bitrateCalls, std::vector<uint32_t>{kBitrate1080p30 / 2});
        EXPECT_EQ(s.h264.bitrate(), taken ? kBitrate1080p30 / 2 : kBitrate1080p30);
        EXPECT_EQ(occurrences(out, "h264: bitrate now 2592000 bps\n"), taken ? 1u : 0u);
        EXPECT_EQ(occurrences(out, "h264: encoder refused a bitrate change to 2592000\n"), taken ? 0u : 1u);
        // Frame i's time is its index times the step of its own rate: the index goes on across the change.
        const auto& calls = s.h264.calls;
        size_t changed = 0;
        while (changed < calls.size() && calls[changed].time == kStep30 * static_cast<int64_t>(changed))
            ++changed;
        ASSERT_GT(changed, 5u);
        ASSERT_LT(changed, calls.size() - 5);
        for (size_t i = changed; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].time, kStep15 * static_cast<int64_t>(i)) << i;
    }
}

TEST(H264Step, SettingsReceivedDuringJpegAreTakenByTheFirstH264Frame) {
    Session s;
    s.control.streaming = true;
    s.h264.softwareAvailable = true;
    s.control.settingsChanged = false;
    s.at(300, [&] { s.deliver(MessageType::StreamSettings, R"({"quality":50,"maxFps":20})"); });
    s.at(600, [&] {
        EXPECT_TRUE(s.control.settingsChanged) << "JPEG streaming leaves it set";
        EXPECT_TRUE(s.h264.inits.empty());
        s.deliver(MessageType::StartStream, R"({"codec":3,"quality":50,"maxFps":20})");
    });
    s.run(2);
    ASSERT_EQ(s.h264.inits.size(), 1u);
    EXPECT_EQ(s.h264.inits[0].fps, 20u);
    EXPECT_EQ(s.h264.inits[0].bitrate, bitrateFor(1920, 1080, 20, 50));
    EXPECT_FALSE(s.control.settingsChanged) << "taken by the first H.264 frame";
    EXPECT_TRUE(s.h264.bitrateCalls.empty()) << "the encoder already runs at that bitrate";
    EXPECT_FALSE(framesOfCodec(s, FrameCodec::H264).empty());
}

TEST(H264Step, AnotherFrameSizeStartsANewEncoderFromSampleZero) {
    struct Case {
        const char* name;
        std::function<void(Session&)> change;
    };
    const Case cases[] = {
        {"display switch",
         [](Session& s) {
             s.capture.outputs.push_back(fakeOutput(1920, 0, 1280, 720));
             s.displays.displays.push_back(DisplayInfo{1, "\\\\.\\DISPLAY2", 1920, 0, 1280, 720, false, true, 100});
             s.at(500, [&s] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
         }},
        {"frame size changes under a ready encoder",
         [](Session& s) {
             CapturedFrame big = s.capture.contentFrame();
             CapturedFrame small = big;
             small.width = 1280;
             small.height = 720;
             small.stride = 1280 * 4;
             for (int i = 0; i < 10; ++i)
                 s.capture.script.push_back({AcquireResult::Ok, big, ""});
             s.capture.script.push_back({AcquireResult::Ok, small, ""});
         }},
    };
    for (const Case& c : cases) {
        Session s;
        streamH264(s);
        c.change(s);
        s.run(2);
        ASSERT_EQ(s.h264.inits.size(), 2u) << c.name;
        EXPECT_EQ(s.h264.inits[1].width, 1280u) << c.name;
        EXPECT_EQ(s.h264.inits[1].height, 720u) << c.name;
        EXPECT_EQ(s.h264.inits[1].bitrate, bitrateFor(1280, 720, 30, 75)) << c.name;
        const auto video = framesOfCodec(s, FrameCodec::H264);
        size_t first = 0;
        while (first < video.size() && FrameHeaderView(video[first].payload).frameWidth() != 1280)
            ++first;
        ASSERT_LT(first, video.size()) << c.name;
        ASSERT_GT(first, 0u) << c.name;
        EXPECT_EQ(s.h264.calls[first].time, 0) << c.name;
        EXPECT_EQ(s.h264.calls[first + 1].time, kStep30) << c.name;
        EXPECT_EQ(s.h264.calls[first - 1].time, kStep30 * static_cast<int64_t>(first - 1)) << c.name;
    }
}

TEST(H264Step, MaxFpsZeroPassesZeroAndUsesThirtyForBitrateAndTime) {
    Session s;
    streamH264(s);
    s.control.maxFps = 0;
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    ASSERT_EQ(s.h264.inits.size(), 1u);
    EXPECT_EQ(s.h264.inits[0].fps, 0u);
    EXPECT_EQ(s.h264.inits[0].bitrate, kBitrate1080p30);
    EXPECT_TRUE(s.h264.inits[0].allowHardware);
    ASSERT_GT(s.h264.calls.size(), 30u) << "maxFps 0 paces nothing";
    for (size_t i = 0; i < s.h264.calls.size(); ++i)
        EXPECT_EQ(s.h264.calls[i].time, kStep30 * static_cast<int64_t>(i));
    EXPECT_EQ(occurrences(out, "h264: 1920x1080 @0 fps via Fake Software MFT (hardware=0 gpu=0)\n"), 1u);
}

TEST(H264Step, SoftwareFramesAreSentAndCounted) {
    Session s;
    streamH264(s);
    s.h264.outputs = {{sample(10, true), EncodedSample{}, sample(20, false)}, {}};
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    const auto video = framesOfCodec(s, FrameCodec::H264);
    ASSERT_GE(video.size(), 4u);
    EXPECT_EQ(s.transport.sentOfType(kFrame).size(), video.size()) << "no JPEG tile";
    EXPECT_EQ(FrameHeaderView(video[0].payload).frameNumber(), 1u);
    EXPECT_EQ(FrameHeaderView(video[0].payload).flag(), 1);
    EXPECT_EQ(FrameHeaderView(video[1].payload).frameNumber(), 1u);
    EXPECT_EQ(FrameHeaderView(video[1].payload).flag(), 0);
    EXPECT_EQ(FrameHeaderView(video[2].payload).frameNumber(), 3u) << "frame 2 had no output";
    const size_t steady = video.size() - 2;
    EXPECT_EQ(s.h264.calls.size(), steady + 2);
    EXPECT_TRUE(s.capture.lastWantPixels);
    for (const auto& call : s.h264.calls)
        EXPECT_FALSE(call.texture);
    const std::string summary =
        "portable done: " + std::to_string(video.size()) + " tiles, " + std::to_string(30 + 30 * steady) + " bytes";
    EXPECT_NE(out.find(summary), std::string::npos) << out;
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
}

TEST(H264Step, DroppedFramesStillAdvanceTheSampleIndex) {
    Session s;
    streamH264(s);
    s.h264.encodeFrameErrors = {"", "ProcessInput failed with 0x80004005", ""};
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    ASSERT_GE(s.h264.calls.size(), 3u);
    EXPECT_EQ(s.h264.calls[1].time, kStep30);
    EXPECT_EQ(s.h264.calls[2].time, 2 * kStep30);
    const auto numbers = videoFrameNumbers(s);
    ASSERT_GE(numbers.size(), 2u);
    EXPECT_EQ(numbers[0], 1u);
    EXPECT_EQ(numbers[1], 3u);
    EXPECT_EQ(occurrences(out, "h264 encode failed: ProcessInput failed with 0x80004005\n"), 1u);
    EXPECT_EQ(s.h264.inits.size(), 1u) << "the encoder stays";
    EXPECT_TRUE(s.statuses().empty());
}

TEST(H264Step, TextureOnlyFramesOfACpuEncoderAreDropped) {
    Session s;
    streamH264(s);
    int texture = 0;
    s.capture.texture = &texture;
    s.capture.withPixels = false;
    s.run(1);
    EXPECT_EQ(s.h264.inits.size(), 1u);
    EXPECT_TRUE(s.h264.calls.empty());
    EXPECT_TRUE(s.transport.sentOfType(kFrame).empty()) << "not handed to the JPEG step either";
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
}

TEST(H264Step, GpuPathConvertsTheTextureOnTheCaptureDevice) {
    GpuSession s;
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    ASSERT_EQ(s.h264.inits.size(), 1u);
    EXPECT_EQ(s.h264.inits[0].device, &s.device);
    ASSERT_EQ(s.nv12.inits.size(), 1u);
    EXPECT_EQ(s.nv12.inits[0].device.device, &s.device);
    EXPECT_EQ(s.nv12.inits[0].device.context, &s.context);
    EXPECT_EQ(s.nv12.inits[0].width, 1920u);
    EXPECT_EQ(s.nv12.inits[0].height, 1080u);
    EXPECT_EQ(s.nv12.inits[0].fps, 30u);
    ASSERT_GT(s.h264.calls.size(), 10u);
    EXPECT_EQ(s.nv12.converts.size(), s.h264.calls.size());
    for (size_t i = 0; i < s.h264.calls.size(); ++i) {
        EXPECT_TRUE(s.h264.calls[i].texture) << i;
        EXPECT_EQ(s.h264.calls[i].input, &s.nv12.ring[i % s.nv12.ring.size()]) << i << ": the ring in turn";
        EXPECT_EQ(s.h264.calls[i].time, kStep30 * static_cast<int64_t>(i)) << i;
        EXPECT_EQ(s.nv12.converts[i], &s.bgra) << i;
    }
    EXPECT_FALSE(s.capture.lastWantPixels) << "the GPU path takes the texture; no pixels copied";
    EXPECT_EQ(framesOfCodec(s, FrameCodec::H264).size(), s.h264.calls.size());
    EXPECT_EQ(occurrences(out, "h264: GPU pipeline active, 1920x1080 NV12 on the capture device\n"), 1u);
    EXPECT_EQ(occurrences(out, "h264: 1920x1080 @30 fps via Fake Hardware MFT (hardware=1 gpu=1)\n"), 1u);
}

TEST(H264Step, GpuPathFailureIsOneWay) {
    struct Case {
        const char* name;
        std::function<void(Session&)> fail;
        size_t textureCalls;
    };
    const Case cases[] = {
        {"conversion fails",
         [](Session& s) {
             s.nv12.convertErrors = {"", "", "VideoProcessorBlt: E_FAIL"};
         },
         2},
        {"texture encoding fails",
         [](Session& s) {
             s.nv12.convertErrors = {};
             s.h264.encodeTextureErrors = {"", "", "VideoProcessorBlt: E_FAIL"};
         },
         3},
    };
    for (const Case& c : cases) {
        GpuSession s;
        c.fail(s);
        s.at(800, [&] { s.system.width = 3840; });  // a layout change: a new encoder, no converter again
        CapturingLog logged(LogLevel::Verbose);
        s.run(2);
        const std::string out = logged.text();
        size_t textureCalls = 0;
        for (const auto& call : s.h264.calls)
            textureCalls += call.texture;
        EXPECT_EQ(textureCalls, c.textureCalls) << c.name;
        EXPECT_EQ(occurrences(out, "h264: GPU path failed (VideoProcessorBlt: E_FAIL), reverting to the CPU path\n"),
                  1u)
            << c.name;
        // The next frame finds a texture-taking encoder without a GPU path: one software re-initialisation.
        EXPECT_EQ(occurrences(out, texturesLine("Fake Hardware MFT", 0, 1, 0, 0)), 1u) << c.name;
        ASSERT_EQ(s.h264.inits.size(), 3u) << c.name;
        EXPECT_FALSE(s.h264.inits[1].allowHardware) << c.name;
        EXPECT_FALSE(s.h264.inits[2].allowHardware) << c.name;
        EXPECT_EQ(s.nv12.inits.size(), 1u) << c.name << ": the GPU path is not tried again";
        EXPECT_FALSE(s.nv12.ready()) << c.name;
        EXPECT_EQ(s.h264.callsTo(true), c.textureCalls) << c.name << ": never fed pixels";
        EXPECT_TRUE(s.capture.lastWantPixels) << c.name;
        const auto numbers = videoFrameNumbers(s);
        ASSERT_GE(numbers.size(), 4u) << c.name;
        EXPECT_EQ(numbers[0], 1u) << c.name;
        EXPECT_EQ(numbers[1], 2u) << c.name;
        EXPECT_EQ(numbers[2], 5u) << c.name << ": frame 3 lost on the GPU, frame 4 to the re-initialisation";
        EXPECT_TRUE(s.statuses().empty()) << c.name;
    }
}

TEST(H264Step, TextureEncoderWithoutAGpuPathRestartsInSoftware) {
    struct Case {
        const char* name;
        std::function<void(GpuSession&)> setUp;
        int gpuReady, texture;
        uint32_t gpuSize[2];
        size_t converts;
    };
    const Case cases[] = {
        {"the converter cannot be built", [](GpuSession& s) { s.nv12.available = false; }, 0, 1, {0, 0}, 0},
        {"a frame without a texture", [](GpuSession& s) { s.capture.texture = nullptr; }, 1, 0, {1920, 1080}, 0},
        // Its pixels are turned to the desktop's orientation; its texture is not and cannot be converted.
        {"a rotated texture",
         [](GpuSession& s) { s.capture.textureRotation = Rotation::Rotate90; },
         1,
         0,
         {1920, 1080},
         0},
    };
    for (const Case& c : cases) {
        GpuSession s;
        c.setUp(s);
        CapturingLog logged(LogLevel::Normal);
        s.run(1);
        const std::string out = logged.text();
        EXPECT_EQ(
            occurrences(out, texturesLine("Fake Hardware MFT", c.gpuReady, c.texture, c.gpuSize[0], c.gpuSize[1])), 1u)
            << c.name << "\n"
            << out;
        EXPECT_EQ(s.h264.callsTo(true), 0u) << c.name << ": never given system memory";
        ASSERT_EQ(s.h264.inits.size(), 2u) << c.name;
        EXPECT_TRUE(s.h264.inits[0].allowHardware) << c.name;
        EXPECT_FALSE(s.h264.inits[1].allowHardware) << c.name;
        EXPECT_EQ(s.nv12.converts.size(), c.converts) << c.name;
        EXPECT_EQ(s.nv12.inits.size(), 1u) << c.name;
        ASSERT_GT(s.h264.calls.size(), 5u) << c.name;
        EXPECT_EQ(s.h264.calls[0].time, 0) << c.name << ": a new encoder counts from 0";
        const auto numbers = videoFrameNumbers(s);
        ASSERT_FALSE(numbers.empty()) << c.name;
        EXPECT_EQ(numbers[0], 2u) << c.name << ": the first frame was dropped";
    }
}

TEST(H264Step, GpuPipelineUnavailableIsReportedInVerboseMode) {
    GpuSession s;
    s.nv12.available = false;
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    EXPECT_EQ(occurrences(out,
                          "h264: GPU pipeline unavailable (the video processor cannot output NV12), converting "
                          "on the CPU\n"),
              1u);
    EXPECT_EQ(occurrences(out, "h264: 1920x1080 @30 fps via Fake Hardware MFT (hardware=1 gpu=0)\n"), 1u);
    EXPECT_EQ(occurrences(out, "h264: 1920x1080 @30 fps via Fake Software MFT (hardware=0 gpu=0)\n"), 1u);
}

TEST(H264Step, WantPixelsIsFalseOnlyWhenTheGpuPathTakesTheTexture) {
    struct Case {
        const char* name;
        std::function<void(DirectStep&)> change;
        bool wantPixels;
    };
    const Case cases[] = {
        {"GPU path ready", [](DirectStep&) {}, false},
        {"codec 2", [](DirectStep& d) { d.control.codec = 2; }, true},
        {"encoder not ready", [](DirectStep& d) { d.step.surfaceChanged(); }, true},
        {"converter not ready", [](DirectStep& d) { d.nv12.reset(); }, true},
        {"encoder takes no textures", [](DirectStep& d) { d.encoder.reset(); }, true},
        {"GPU path failed",
         [](DirectStep& d) {
             d.nv12.convertErrors = {"VideoProcessorBlt: E_FAIL"};
             EXPECT_TRUE(d.feed());
         },
         true},
    };
    for (const Case& c : cases) {
        DirectStep d;
        EXPECT_TRUE(d.step.wantPixels()) << c.name << ": before the first frame";
        ASSERT_TRUE(d.feed()) << c.name;
        ASSERT_EQ(d.encoder.calls.size(), 1u) << c.name;
        ASSERT_TRUE(d.encoder.calls[0].texture) << c.name;
        c.change(d);
        EXPECT_EQ(d.step.wantPixels(), c.wantPixels) << c.name;
    }
}

TEST(H264Step, CountsTheSamplesSentAndTheirBytes) {
    DirectStep d;
    d.encoder.outputs = {{sample(10, true), EncodedSample{}, sample(20, false)}};
    ASSERT_TRUE(d.feed());
    EXPECT_EQ(d.session.counters.tilesSent, 2);
    EXPECT_EQ(d.session.counters.bytesSent, 30);
    EXPECT_FALSE(d.capture.held);
    EXPECT_EQ(d.capture.releases, 1);
}

TEST(H264Step, FailedSampleSendEndsTheSession) {
    Session s;
    streamH264(s);
    s.transport.failSendsOfType(kFrame, 3, "socket closed");
    s.run(30);
    EXPECT_TRUE(s.control.receiveEnded);
    EXPECT_EQ(s.capture.acquires, 4) << "the loop ends after the frame whose sample failed";
    EXPECT_EQ(s.transport.sentOfType(kFrame).size(), 3u);
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000);
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
}

TEST(H264Step, StartStreamWhileStreamingAsksForAKeyFrame) {
    for (const bool forced : {true, false}) {
        Session s;
        s.h264.softwareAvailable = true;
        s.h264.forceKeyFrameResult = forced;
        s.at(0, [&] { s.deliver(MessageType::StartStream, R"({"codec":3})"); });
        size_t callsBefore = 0;
        s.at(500, [&] {
            EXPECT_EQ(s.h264.keyFrameForces, 0) << "a new encoder starts with a key frame anyway";
            callsBefore = s.h264.calls.size();
            s.deliver(MessageType::StartStream, R"({"codec":3})");
        });
        s.run(1);
        EXPECT_EQ(s.h264.keyFrameForces, 1) << forced;
        EXPECT_FALSE(s.control.keyFrameRequested) << forced;
        ASSERT_EQ(s.h264.inits.size(), forced ? 1u : 2u) << forced;
        ASSERT_GT(s.h264.calls.size(), callsBefore + 1) << forced;
        const int64_t next = s.h264.calls[callsBefore].time;
        EXPECT_EQ(next, forced ? kStep30 * static_cast<int64_t>(callsBefore) : 0) << forced;
        EXPECT_TRUE(s.statuses().empty()) << forced;
    }
}

}  // namespace

namespace {

TEST(H264Step, NewHardwareEncoderStartsTheEmptyCountAgain) {
    Session s;
    streamH264(s);
    s.h264.hardwareAvailable = true;
    s.h264.hardwareOutput.clear();
    s.at(500, [&] { s.system.width = 3840; });  // a layout change before the verdict: a new hardware encoder
    CapturingLog logged(LogLevel::Normal);
    s.run(4);
    const std::string out = logged.text();
    EXPECT_EQ(occurrences(out, kNothingLine), 1u);
    ASSERT_GE(s.h264.inits.size(), 3u);
    EXPECT_TRUE(s.h264.inits[1].allowHardware);
    EXPECT_FALSE(s.h264.inits[2].allowHardware);
    // Calls fed to the second hardware encoder: from its first sample time 0 to the last hardware call.
    size_t second = 1;
    while (second < s.h264.calls.size() && s.h264.calls[second].time != 0)
        ++second;
    ASSERT_GT(s.h264.callsTo(true), second);
    EXPECT_EQ(s.h264.callsTo(true) - second, 30u);
}

TEST(H264Step, SoftwareEncoderWithoutOutputIsNotWatched) {
    Session s;
    streamH264(s);
    s.h264.softwareOutput.clear();
    CapturingLog logged(LogLevel::Normal);
    s.run(2);
    const std::string out = logged.text();
    EXPECT_GT(s.h264.calls.size(), 40u);
    EXPECT_EQ(s.h264.inits.size(), 1u);
    EXPECT_EQ(out.find("produced nothing"), std::string::npos);
}

// The GPU path, once failed, is not built again, even for a new encoder that takes textures (here one started
// for a new surface before any frame reached the CPU path). A converter that cannot be built needs no such
// test: the same frame goes on to the CPU path, which rules hardware out.
TEST(H264Step, FailedGpuPathIsNotBuiltAgain) {
    struct Case {
        const char* name;
        std::function<void(DirectStep&)> fail;
    };
    const Case cases[] = {
        {"a conversion failed",
         [](DirectStep& d) {
             ASSERT_TRUE(d.feed());
             d.nv12.convertErrors = {"VideoProcessorBlt: E_FAIL"};
             ASSERT_TRUE(d.feed());
         }},
    };
    for (const Case& c : cases) {
        DirectStep d;
        c.fail(d);
        d.step.surfaceChanged();  // a display switch
        ASSERT_TRUE(d.feed()) << c.name;
        EXPECT_EQ(d.nv12.inits.size(), 1u) << c.name;
        EXPECT_FALSE(d.nv12.ready()) << c.name;
        ASSERT_GE(d.encoder.inits.size(), 2u) << c.name;
        EXPECT_TRUE(d.encoder.inits[1].allowHardware) << c.name;
    }
}

}  // namespace

namespace {

const char kStopError[] = "encoder event MEError failed with 0x887A0005";
const std::string kStoppedLine =
    "h264: Fake Hardware MFT stopped (encoder event MEError failed with 0x887A0005); "
    "re-initialising with software H.264\n";

CapturedFrame stillFrame(Session& s, bool pointerOnly) {
    CapturedFrame f = s.capture.contentFrame();
    f.pointerOnly = pointerOnly;
    return f;
}

// An encoder that reports that it stopped (an error event) is replaced by a software one at the next frame,
// whether the stop shows in an encode call or while a still screen is collected.
TEST(H264Step, AnEncoderThatStoppedGivesWayToSoftwareAtTheNextFrame) {
    struct Case {
        const char* name;
        bool gpu;
        bool stillScreen;  // three frames, then timeouts, then frames again
        int stopAtCall;
        uint32_t firstSoftwareFrame;
    };
    const Case cases[] = {
        {"in an encode call: that frame is lost", false, false, 5, 6},
        {"in a texture encode call: the GPU path is not blamed", true, false, 5, 6},
        {"while collecting on a still screen: the next frame is encoded", false, true, 4, 4},
    };
    for (const Case& c : cases) {
        GpuSession s;
        if (!c.gpu) {
            s.h264.hardwareAcceptsTextures = false;
            s.capture.texture = nullptr;
        }
        s.h264.stopAtCall = c.stopAtCall;
        if (c.stillScreen) {
            for (int i = 0; i < 3; ++i)
                s.capture.script.push_back({AcquireResult::Ok, s.capture.contentFrame(), ""});
            for (int i = 0; i < 5; ++i)
                s.capture.script.push_back({AcquireResult::Timeout, {}, ""});
            s.capture.script.push_back({AcquireResult::Ok, s.capture.contentFrame(), ""});
        }
        CapturingLog logged(LogLevel::Verbose);
        s.run(1);
        const std::string out = logged.text();
        EXPECT_EQ(occurrences(out, kStoppedLine), 1u) << c.name << "\n" << out;
        EXPECT_EQ(out.find("GPU path failed"), std::string::npos) << c.name;
        EXPECT_EQ(out.find("expects textures"), std::string::npos) << c.name;
        EXPECT_EQ(out.find("h264 encode failed"), std::string::npos) << c.name;
        ASSERT_EQ(s.h264.inits.size(), 2u) << c.name;
        EXPECT_TRUE(s.h264.inits[0].allowHardware) << c.name;
        EXPECT_FALSE(s.h264.inits[1].allowHardware) << c.name;
        const size_t hardwareCalls = s.h264.callsTo(true);
        EXPECT_EQ(hardwareCalls, c.stillScreen ? 3u : 5u) << c.name;
        ASSERT_GT(s.h264.calls.size(), hardwareCalls) << c.name;
        EXPECT_EQ(s.h264.calls[hardwareCalls].time, 0) << c.name << ": a new encoder";
        const auto numbers = videoFrameNumbers(s);
        ASSERT_GT(numbers.size(), hardwareCalls) << c.name;
        const size_t firstSoftware = c.stillScreen ? 3 : 4;
        EXPECT_EQ(numbers[firstSoftware], c.firstSoftwareFrame) << c.name;
        EXPECT_TRUE(s.statuses().empty()) << c.name << ": the stream goes on, no h264_init";
        EXPECT_FALSE(s.capture.held) << c.name;
    }
}

TEST(H264Step, PendingOutputGoesOutWhileThePictureStandsStill) {
    struct Case {
        const char* name;
        AcquireResult still;
        bool pointerOnly;
    };
    const Case cases[] = {
        {"acquire timeouts", AcquireResult::Timeout, false},
        {"pointer-only frames", AcquireResult::Ok, true},
    };
    for (const Case& c : cases) {
        Session s;
        streamH264(s);
        s.h264.hardwareAvailable = true;
        s.h264.hardwareOutput.clear();  // nothing within the wait of an encode call
        // Before the encoder is ready, and after two frames.
        for (int i = 0; i < 3; ++i)
            s.capture.script.push_back({c.still, stillFrame(s, c.pointerOnly), ""});
        for (int i = 0; i < 2; ++i)
            s.capture.script.push_back({AcquireResult::Ok, s.capture.contentFrame(), ""});
        s.capture.script.push_back({c.still, stillFrame(s, c.pointerOnly), ""});
        s.h264.pending = {{}, {sample(50, true)}, {sample(20, false)}};
        s.run(1);
        const auto video = framesOfCodec(s, FrameCodec::H264);
        ASSERT_EQ(video.size(), 2u) << c.name;
        for (size_t i = 0; i < 2; ++i) {
            const FrameHeaderView h(video[i].payload);
            EXPECT_EQ(h.frameNumber(), 2u) << c.name << ": the last frame's number";
            EXPECT_EQ(h.frameWidth(), 1920) << c.name;
            EXPECT_EQ(h.width(), 1920) << c.name;
            EXPECT_EQ(h.height(), 1080) << c.name;
        }
        EXPECT_EQ(FrameHeaderView(video[0].payload).flag(), 1) << c.name;
        EXPECT_EQ(video[0].payload.size(), kFrameHeaderSize + 50) << c.name;
        EXPECT_EQ(FrameHeaderView(video[1].payload).flag(), 0) << c.name;
        EXPECT_GT(s.h264.collects, 20) << c.name << ": every still turn looks";
        EXPECT_EQ(s.h264.collectsWhileNotReady, 0) << c.name;
        EXPECT_EQ(s.h264.calls.size(), 2u) << c.name << ": collecting feeds nothing";
        EXPECT_FALSE(s.capture.held) << c.name;
    }
}

TEST(H264Step, NothingIsCollectedWhileJpegTilesAreStreamed) {
    Session s;
    streamH264(s);
    s.capture.script.push_back({AcquireResult::Ok, s.capture.contentFrame(), ""});
    s.capture.script.push_back({AcquireResult::Timeout, {}, ""});
    int collectsBefore = -1;
    // The technician turns to JPEG tiles while the H.264 encoder is still ready.
    s.at(300, [&] {
        collectsBefore = s.h264.collects;
        s.deliver(MessageType::StartStream, R"({"codec":2})");
    });
    s.run(1);
    EXPECT_GT(collectsBefore, 0);
    EXPECT_TRUE(s.control.codec == 2u && s.control.streaming);
    EXPECT_EQ(s.h264.collects, collectsBefore);
}

TEST(H264Step, OutputCollectedLaterCountsAsOutputForTheHardwareWatch) {
    for (const bool pending : {true, false}) {
        Session s;
        streamH264(s);
        s.h264.hardwareAvailable = true;
        s.h264.hardwareOutput.clear();
        // A slow encoder: each frame's output comes after the frame's call, found by the next still turn. After 45
        // frames the screen stands still.
        for (int i = 0; i < 45; ++i) {
            s.capture.script.push_back({AcquireResult::Ok, s.capture.contentFrame(), ""});
            s.capture.script.push_back({AcquireResult::Timeout, {}, ""});
            if (pending)
                s.h264.pending.push_back({sample(10, false)});
        }
        CapturingLog logged(LogLevel::Normal);
        s.run(4);
        const std::string out = logged.text();
        EXPECT_EQ(occurrences(out, kNothingLine), pending ? 0u : 1u) << pending;
        EXPECT_EQ(s.h264.inits.size(), pending ? 1u : 2u) << pending;
    }
}

// The converter writes a ring of six textures in turn; a hardware encoder may still hold frames it was given
// in them. The frame that would overwrite one is dropped instead, and counts as one the encoder gave nothing for.
TEST(H264Step, ATextureTheEncoderStillHoldsIsNeverConvertedInto) {
    for (const size_t held : {size_t{5}, size_t{6}}) {
        GpuSession s;
        s.h264.holdsTextures = held;
        int overwrites = 0;
        s.nv12.beforeWrite = [&](void* texture) { overwrites += s.h264.holds(texture); };
        CapturingLog logged(LogLevel::Verbose);  // the GPU path's failure line is a verbose one
        s.run(2);
        const std::string out = logged.text();
        EXPECT_EQ(overwrites, 0) << held;
        EXPECT_EQ(out.find("GPU path failed"), std::string::npos) << held;
        if (held == 5) {
            EXPECT_EQ(s.h264.busyRefusals, 0);
            EXPECT_EQ(s.h264.inits.size(), 1u);
            EXPECT_EQ(s.nv12.converts.size(), s.h264.calls.size());
            EXPECT_GT(s.h264.calls.size(), 40u);
        } else {
            // Six frames go in; the encoder never lets go, so every later frame is refused until the watch gives
            // up on it after 30 of them.
            EXPECT_EQ(s.h264.callsTo(true), 6u);
            EXPECT_EQ(s.h264.busyRefusals, 30);
            EXPECT_EQ(occurrences(out, kNothingLine), 1u);
            ASSERT_EQ(s.h264.inits.size(), 2u);
            EXPECT_FALSE(s.h264.inits[1].allowHardware);
        }
        // Every texture asked about is the one the next conversion writes.
        for (size_t i = 0; i < std::min<size_t>(s.h264.admitted.size(), 6); ++i)
            EXPECT_EQ(s.h264.admitted[i], &s.nv12.ring[i]) << held << " " << i;
    }
}

TEST(H264Step, AFrameOfAnotherSizeOnTheGpuIsDroppedAndEverythingStartsAgain) {
    const char kSizeError[] = "captured 2560x1440 but the converter was built for 1920x1080";
    GpuSession s;
    s.nv12.convertErrors = {"", "", kSizeError};
    s.nv12.convertFaults = {VideoFault::Frame};
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    EXPECT_EQ(occurrences(out, std::string("h264: frame dropped (") + kSizeError + "), re-initialising\n"), 1u);
    EXPECT_EQ(out.find("GPU path failed"), std::string::npos);
    EXPECT_EQ(out.find("expects textures"), std::string::npos);
    ASSERT_EQ(s.h264.inits.size(), 2u);
    EXPECT_TRUE(s.h264.inits[1].allowHardware) << "hardware stays";
    EXPECT_EQ(s.nv12.inits.size(), 2u) << "the GPU path is built again";
    EXPECT_EQ(s.nv12.converts.size(), s.h264.calls.size() + 1) << "every frame but the lost one was encoded";
    EXPECT_EQ(s.h264.callsTo(true), s.h264.calls.size());
    for (const auto& call : s.h264.calls)
        EXPECT_TRUE(call.texture);
    EXPECT_FALSE(s.capture.lastWantPixels);
    const auto numbers = videoFrameNumbers(s);
    ASSERT_GE(numbers.size(), 3u);
    EXPECT_EQ(numbers[1], 2u);
    EXPECT_EQ(numbers[2], 4u) << "frame 3 was lost";
    EXPECT_EQ(s.h264.calls[2].time, 0) << "frame 4 went to the new encoder";
    EXPECT_TRUE(s.statuses().empty());
}

TEST(H264Step, AnOddSizedDisplayStreamsJpegTiles) {
    Session s;
    streamH264(s);
    s.capture.outputs = {fakeOutput(0, 0, 1365, 768)};
    s.run(1);
    EXPECT_EQ(
        s.statuses(),
        std::vector<std::string>{
            R"({"code":"h264_init","message":"1365x768 cannot be NV12: both dimensions must be even","recoverable":true})"});
    EXPECT_EQ(s.control.codec, 2u);
    EXPECT_TRUE(framesOfCodec(s, FrameCodec::H264).empty());
    EXPECT_FALSE(framesOfCodec(s, FrameCodec::Jpeg).empty());
}

}  // namespace
