#include "session/session_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <thread>

#include "session/message_type.h"
#include "session/pointer_message.h"
#include "testing/capturing_log.h"
#include "testing/fake_cursor_source.h"
#include "testing/session_fixture.h"

// Readable rectangles in failure messages (found by argument-dependent lookup, so in Rect's namespace).
[[maybe_unused]] static void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

TEST(SessionLoop, StartUpReportsWhatCouldNotStart) {
    Session s;
    s.capture.openError = "desktop duplication is not available";
    s.jpeg.initError = "the JPEG encoder is not available";
    CapturingLog logged(LogLevel::Normal);
    s.run(1);
    const std::string out = logged.text();
    EXPECT_EQ(out, "capture init failed: desktop duplication is not available\n");
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{
                  R"({"code":"capture_init","message":"desktop duplication is not available","recoverable":true})",
                  R"({"code":"encoder_init","message":"the JPEG encoder is not available","recoverable":false})"}));
    EXPECT_TRUE(s.layouts().empty());
}

TEST(SessionLoop, InputThreadThatCannotStartIsReported) {
    Session s;
    SessionPlatform platform = s.platform();
    platform.inputSink = nullptr;
    s.run(1, platform);
    EXPECT_EQ(
        s.statuses(),
        (std::vector<std::string>{
            R"({"code":"input_init","message":"could not start the input thread: input injection is not available","recoverable":true})"}));
}

TEST(SessionLoop, OpenedCaptureAnnouncesDisplaysAndPrintsTheWarmUpLine) {
    Session s;
    CapturingLog logged(LogLevel::Normal);
    s.run(1);
    EXPECT_EQ(logged.text(), "capture pre-warmed in 0 ms, 1920x1080 on Fake Adapter (luid 1A2B)\n");
    ASSERT_EQ(s.layouts().size(), 1u);
    EXPECT_EQ(s.layouts()[0].rfind(R"({"active":0,"monitors":[{"id":0,"name":")", 0), 0u) << s.layouts()[0];
    EXPECT_TRUE(s.statuses().empty());
}

TEST(SessionLoop, TwoPingsBeforeATurnGiveOnePong) {
    Session s;
    s.at(100, [&] {
        s.deliver(MessageType::Ping);
        s.deliver(MessageType::Ping);
    });
    s.at(500, [&] { s.deliver(MessageType::Ping); });
    s.run(1);
    EXPECT_EQ(s.transport.sentOfType(toByte(MessageType::Pong)).size(), 2u);
    for (const auto& pong : s.transport.sentOfType(toByte(MessageType::Pong)))
        EXPECT_TRUE(pong.payload.empty());
}

TEST(SessionLoop, FailedPongEndsTheSession) {
    Session s;
    s.transport.failSendsOfType(toByte(MessageType::Pong), 0, "send failed (0x00002efe)");
    s.at(100, [&] { s.deliver(MessageType::Ping); });
    s.run(10);
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000);
}

TEST(SessionLoop, PacingFollowsMaxFpsAndTimeoutsAreNotPaced) {
    struct Case {
        uint32_t maxFps;
        size_t minFrames, maxFrames;  // frames with content in 2 simulated seconds
    };
    // Each acquire costs 5 ms of fake time: unpaced, about 400 frames fit in 2 s.
    const Case cases[] = {{10, 19, 21}, {30, 50, 61}, {0, 350, 401}, {60, 350, 401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxFps);
        Session s;
        s.control.streaming = true;
        s.control.maxFps = c.maxFps;
        s.run(2);
        const size_t frames = s.frameNumbers().size();
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        const auto numbers = s.frameNumbers();
        for (size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(numbers[i], i + 1);
    }
    Session timeouts;
    timeouts.control.streaming = true;
    timeouts.control.maxFps = 10;
    timeouts.capture.script = {{AcquireResult::Timeout, {}, ""}};
    timeouts.capture.acquireCostMs = 100;
    timeouts.run(2);
    EXPECT_TRUE(timeouts.clock.sleeps.empty()) << "a timeout is not a frame: no pacing sleep";
    EXPECT_GE(timeouts.capture.acquires, 19);
    EXPECT_EQ(timeouts.capture.lastTimeout, 100);
    EXPECT_TRUE(timeouts.transport.sentOfType(kFrame).empty());
}

TEST(SessionLoop, JpegStepSendsEveryTileWithTheFramesNumberAndQuality) {
    Session s;
    s.control.streaming = true;
    s.control.quality = 0x150;  // low 8 bits: 0x50
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty = {Rect{0, 0, 10, 10}, Rect{100, 100, 200, 150}, Rect{1900, 1070, 2000, 1200}};
    frame.fullFrame = true;
    s.capture.script = {{AcquireResult::Ok, frame, ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    const auto frames = s.transport.sentOfType(kFrame);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(s.frameNumbers(), (std::vector<uint32_t>{1, 1, 1}));
    EXPECT_EQ(s.jpeg.lastQuality, 0x50);
    EXPECT_EQ(s.jpeg.lastFormat, 2);
    const FrameHeaderView last(frames[2].payload);
    EXPECT_EQ(last.flag(), 1) << "full-frame flag";
    EXPECT_EQ(last.width(), 20) << "the tile is cut to the frame";
    EXPECT_EQ(frames[2].payload.size(), 28u + 100u);
    EXPECT_EQ(s.capture.releases, 1);
}

// Desktop duplication reports a window drag or a scroll as moves whose destination is in no dirty rectangle; on
// the JPEG path both ends of every move go out as tiles, since the protocol has no move.
TEST(SessionLoop, MovedAreasGoOutAsTilesAndAPointerOnlyFrameSendsNone) {
    const MoveRect drag{{100, 100, 400, 300}, {700, 500, 1000, 700}};
    const MoveRect scroll{{0, 40, 800, 600}, {0, 0, 800, 560}};
    struct Case {
        const char* what;
        std::vector<Rect> dirty;
        std::vector<MoveRect> moves;
        bool pointerOnly;
        std::vector<Rect> tiles;
    };
    const Case cases[] = {
        {"dirty rectangles alone", {{0, 0, 10, 10}}, {}, false, {{0, 0, 10, 10}}},
        {"a window drag: the uncovered area is dirty, the new place is not",
         {{100, 100, 400, 300}},
         {drag},
         false,
         {{700, 500, 1000, 700}, {100, 100, 400, 300}}},
        {"moves only", {}, {drag}, false, {{700, 500, 1000, 700}, {100, 100, 400, 300}}},
        {"a scroll: source and destination overlap, the new strip is dirty",
         {{0, 560, 800, 600}},
         {scroll},
         false,
         {{0, 0, 800, 600}}},
        {"a move reaching past the frame is cut to it",
         {},
         {MoveRect{{1800, 0, 2000, 100}, {0, 0, 200, 100}}},
         false,
         {{0, 0, 200, 100}, {1800, 0, 1920, 100}}},
        {"only the pointer moved", {}, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        s.control.streaming = true;
        CapturedFrame frame = s.capture.contentFrame();
        frame.dirty = c.dirty;
        frame.moves = c.moves;
        frame.pointerOnly = c.pointerOnly;
        s.capture.script = {{AcquireResult::Ok, frame, ""}, {AcquireResult::Timeout, {}, ""}};
        s.run(1);
        std::vector<Rect> tiles;
        for (const auto& m : s.transport.sentOfType(kFrame)) {
            const FrameHeaderView h(m.payload);
            tiles.push_back(Rect{h.x(), h.y(), h.x() + h.width(), h.y() + h.height()});
        }
        EXPECT_EQ(tiles, c.tiles);
        EXPECT_EQ(s.capture.releases, 1);
    }
}

TEST(SessionLoop, TilesOfAPartialFrameCarryNoFullFrameFlag) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    const auto frames = s.transport.sentOfType(kFrame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(FrameHeaderView(frames[0].payload).flag(), 0);
}

TEST(SessionLoop, AFrameWithNeitherPixelsNorTextureIsReleasedAndPrimes) {
    Session s;
    s.control.streaming = true;
    s.control.primePending = true;
    s.capture.withPixels = false;
    s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    EXPECT_EQ(s.frameNumbers(), (std::vector<uint32_t>{1})) << "the primer only";
    EXPECT_EQ(s.primers(), 1u);
    EXPECT_EQ(s.jpeg.encodes, 1) << "the primer's encode, no tile";
    EXPECT_EQ(s.capture.releases, 1);
}

TEST(SessionLoop, VerboseSummaryCountsTilesAndEncodedBytes) {
    Session s;
    s.control.streaming = true;
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty = {Rect{0, 0, 10, 10}, Rect{20, 0, 30, 10}};
    s.capture.script = {{AcquireResult::Ok, frame, ""}, {AcquireResult::Timeout, {}, ""}};
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    // Two tiles of 100 bytes; no primer was asked for.
    EXPECT_NE(out.find("portable done: 2 tiles, 200 bytes, 0 input events, indicator=NEVER SHOWN\n"), std::string::npos)
        << out;
}

// Every kReportMs the verbose loop tells, per frame, where the JPEG path's time went.
TEST(SessionLoop, VerboseStageLineTellsWhereEachFramesTimeWent) {
    Session s;
    s.control.streaming = true;
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty = {Rect{0, 0, 10, 10}, Rect{20, 0, 30, 10}};
    frame.grabUs = 12'000;
    frame.diffUs = 3'000;
    s.capture.script = {{AcquireResult::Ok, frame, ""}};
    s.jpeg.encodeCostMs = 4;
    s.transport.onSend = [&](uint8_t type) {
        if (type == kFrame)
            s.clock.advance(1);
    };
    CapturingLog logged(LogLevel::Verbose);
    s.run(3);
    const std::string out = logged.text();
    std::vector<std::string> lines;
    for (size_t at = out.find("stages: "); at != std::string::npos; at = out.find("stages: ", at + 1))
        lines.push_back(out.substr(at, out.find('\n', at) - at));
    // The period begins at the first frame and ends with the frame that reaches 2000 ms: in 3 s one line.
    ASSERT_EQ(lines.size(), 1u) << out;
    unsigned frames = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "stages: frames=%u ", &frames), 1) << lines[0];
    // Paced at 30 a second, each frame 5 ms of acquire, two encodes of 4 ms and two sends of 1 ms.
    EXPECT_GE(frames, 50u);
    EXPECT_LE(frames, 61u);
    EXPECT_EQ(lines[0], "stages: frames=" + std::to_string(frames) + " tiles=" + std::to_string(2 * frames) +
                            " threads=1 grab=12.00 diff=3.00 tiling=0.00 jpeg=8.00 send=2.00 work=8.00");

    Session quiet;  // not verbose: no line
    quiet.control.streaming = true;
    quiet.capture.script = {{AcquireResult::Ok, frame, ""}};
    CapturingLog quietLog(LogLevel::Normal);
    quiet.run(3);
    EXPECT_EQ(quietLog.text().find("stages:"), std::string::npos);
}

TEST(SessionLoop, FrameSendFailureStopsTheTilesAndEndsTheSession) {
    Session s;
    s.control.streaming = true;
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty = {Rect{0, 0, 10, 10}, Rect{20, 0, 30, 10}, Rect{40, 0, 50, 10}};
    s.capture.script = {{AcquireResult::Ok, frame, ""}};
    s.transport.failSendsOfType(kFrame, 1, "send failed (0x00002efe)");
    s.run(30);
    EXPECT_EQ(s.transport.sentOfType(kFrame).size(), 1u);
    EXPECT_EQ(s.jpeg.encodes, 2) << "the tile after the failed send is not encoded";
    EXPECT_EQ(s.capture.acquires, 1) << "the session ended after the failed frame";
    EXPECT_EQ(s.capture.releases, 1);
}

// An encoder of the loop's tile workers: 100 bytes of 0xD8 per tile, like the loop's own fake; logs its
// release and destruction.
class WorkerEncoder : public TileEncoder {
  public:
    WorkerEncoder(EventLog& log, std::atomic<int>& encodes, std::string initError)
        : log_(log), encodes_(encodes), initError_(std::move(initError)) {}
    ~WorkerEncoder() override { log_.add("worker.destroy"); }
    bool init(std::string& error) override {
        if (initError_.empty())
            return true;
        error = initError_;
        return false;
    }
    bool encode(const uint8_t*, uint32_t, uint32_t, const Rect& rect, int, uint8_t, EncodedTile& tile, std::string&)
        override {
        ++encodes_;
        tile.rect = rect;
        tile.bytes.assign(100, 0xD8);
        return true;
    }
    void release() override { log_.add("worker.release"); }

  private:
    EventLog& log_;
    std::atomic<int>& encodes_;
    std::string initError_;
};

struct WorkerSession : Session {
    std::atomic<int> workerEncodes{0};
    std::atomic<int> made{0};
    std::string initErrorOfSecond;
    explicit WorkerSession(unsigned count) {
        tileWorkers.count = count;
        tileWorkers.makeEncoder = [this] {
            return std::make_unique<WorkerEncoder>(log, workerEncodes, made++ == 1 ? initErrorOfSecond : "");
        };
    }
    // The rectangles of the Frame messages sent, in order.
    std::vector<Rect> sentRects() const {
        std::vector<Rect> out;
        for (const auto& m : transport.sentOfType(kFrame)) {
            const FrameHeaderView h(m.payload);
            out.push_back({h.x(), h.y(), h.x() + h.width(), h.y() + h.height()});
        }
        return out;
    }
};

// With two workers a whole frame is cut into three bands, encoded side by side and sent in order, with the
// frame's number and flag, as the one tile would have been.
TEST(SessionLoop, WithWorkersOneLargeChangeGoesOutAsBandsInOrder) {
    WorkerSession s(2);
    s.control.streaming = true;
    CapturedFrame whole = s.capture.contentFrame();
    whole.dirty = {Rect{0, 0, 1920, 1080}};
    whole.fullFrame = true;
    CapturedFrame small = s.capture.contentFrame();
    small.dirty = {Rect{0, 0, 64, 64}, Rect{100, 0, 164, 64}};
    s.capture.script = {
        {AcquireResult::Ok, whole, ""}, {AcquireResult::Ok, small, ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    EXPECT_EQ(s.sentRects(),
              (std::vector<Rect>{
                  {0, 0, 1920, 368}, {0, 368, 1920, 736}, {0, 736, 1920, 1080}, {0, 0, 64, 64}, {100, 0, 164, 64}}));
    EXPECT_EQ(s.frameNumbers(), (std::vector<uint32_t>{1, 1, 1, 2, 2}));
    const auto frames = s.transport.sentOfType(kFrame);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(FrameHeaderView(frames[i].payload).flag(), i < 3 ? 1 : 0) << i;
    EXPECT_EQ(s.jpeg.encodes + s.workerEncodes, 5);
    EXPECT_EQ(s.capture.releases, 2);
}

// The workers end in the end sequence, each encoder released and destroyed, before COM is uninitialised.
// A tile encoder of the loop's workers that notes every encode of the capture's pixels made while the frame
// was not held.
class HeldFrameEncoder : public TileEncoder {
  public:
    HeldFrameEncoder(const FakeCapture& capture, std::atomic<int>& unheld) : capture_(capture), unheld_(unheld) {}
    bool init(std::string&) override { return true; }
    bool encode(const uint8_t* pixels,
                uint32_t,
                uint32_t,
                const Rect& rect,
                int,
                uint8_t,
                EncodedTile& tile,
                std::string&) override {
        // The loop's thread waits in the pool meanwhile; the pool's lock orders its writes of `held` with this.
        if (pixels == capture_.framePixels() && !capture_.held)
            ++unheld_;
        tile.rect = rect;
        tile.bytes.assign(100, 0xD8);
        return true;
    }
    void release() override {}

  private:
    const FakeCapture& capture_;
    std::atomic<int>& unheld_;
};

// Whatever a step does with a frame, succeed, fail or give up early, the frame goes back to the capture exactly
// once, after the last read of its pixels or texture and before the capture is acquired from or rebuilt again.
TEST(SessionLoop, EveryHeldFrameGoesBackOnceAfterItsLastUseAndBeforeTheNextAcquire) {
    struct Case {
        const char* name;
        std::function<void(Session&)> setUp;
        int seconds;
    };
    const auto h264 = [](Session& s) {
        s.control.codec = 3;
        s.h264.softwareAvailable = true;
    };
    const auto gpu = [h264](Session& s) {
        h264(s);
        s.h264.hardwareAvailable = s.h264.hardwareAcceptsTextures = true;
        s.nv12.available = true;
        static int texture = 0;
        s.capture.texture = &texture;
    };
    const Case cases[] = {
        {"JPEG tiles", [](Session&) {}, 2},
        {"every tile fails to encode, the stall rebuilds the capture", [](Session& s) { s.jpeg.failEncodes = true; },
         12},
        {"a tile's send fails in mid-frame",
         [](Session& s) {
             CapturedFrame frame = s.capture.contentFrame();
             frame.dirty = {Rect{0, 0, 10, 10}, Rect{20, 0, 30, 10}, Rect{40, 0, 50, 10}};
             s.capture.script = {{AcquireResult::Ok, frame, ""}};
             s.transport.failSendsOfType(kFrame, 2, "send failed (0x00002efe)");
         },
         2},
        {"pointer-only frames, frames without pixels, timeouts and a rebuild",
         [](Session& s) {
             CapturedFrame pointerOnly;
             pointerOnly.pointerOnly = true;
             CapturedFrame textureOnly = s.capture.contentFrame();
             static int texture = 0;
             textureOnly.texture = &texture;
             s.control.primePending = true;
             s.capture.script = {
                 {AcquireResult::Ok, pointerOnly, ""}, {AcquireResult::Ok, s.capture.contentFrame(), ""},
                 {AcquireResult::Timeout, {}, ""},     {AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: lost"},
                 {AcquireResult::Ok, textureOnly, ""}, {AcquireResult::Ok, s.capture.contentFrame(), ""}};
             s.capture.withPixels = false;
         },
         2},
        {"H.264 on the CPU", h264, 2},
        {"H.264 without an encoder goes to the JPEG step", [](Session& s) { s.control.codec = 3; }, 2},
        {"H.264 encodes that fail",
         [h264](Session& s) {
             h264(s);
             s.h264.encodeFrameErrors = {"ProcessInput failed with 0x80004005", "",
                                         "ProcessInput failed with 0x80004005"};
         },
         2},
        {"H.264 on the GPU", gpu, 2},
        {"H.264 on the GPU: a conversion fails, then the hardware encoder gives way",
         [gpu](Session& s) {
             gpu(s);
             s.nv12.convertErrors = {"", "VideoProcessorBlt: E_FAIL"};
         },
         2},
        {"H.264 on the GPU: the hardware encoder stops",
         [gpu](Session& s) {
             gpu(s);
             s.h264.stopAtCall = 3;
         },
         2},
        {"H.264 on the GPU: the encoder still holds the texture",
         [gpu](Session& s) {
             gpu(s);
             s.h264.holdsTextures = 6;
         },
         2},
        {"H.264 asks for a key frame that needs a new encoder, which cannot start",
         [h264](Session& s) {
             h264(s);
             s.h264.forceKeyFrameResult = false;
             s.h264.initErrors = {"", "no encoder left"};
             s.at(500, [&s] { s.control.keyFrameRequested = true; });
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const unsigned workers : {0u, 2u}) {
            SCOPED_TRACE(workers ? "with tile workers" : "tiles on the loop's thread");
            Session s;
            std::atomic<int> unheld{0};
            s.tileWorkers.count = workers;
            s.tileWorkers.makeEncoder = [&] { return std::make_unique<HeldFrameEncoder>(s.capture, unheld); };
            s.control.streaming = true;
            c.setUp(s);
            const auto onCapturedPixels = [&](const uint8_t* pixels) {
                if (pixels == s.capture.framePixels() && !s.capture.held)
                    ++unheld;
            };
            s.jpeg.duringEncode = onCapturedPixels;
            s.h264.duringEncode = onCapturedPixels;
            s.nv12.duringConvert = [&] { unheld += s.capture.held ? 0 : 1; };
            CapturingLog logged(LogLevel::Normal);  // the stall lines of the failing cases
            s.run(c.seconds);
            ASSERT_GT(s.capture.okAcquires, 0);
            EXPECT_EQ(s.capture.releases, s.capture.okAcquires) << "every held frame given back";
            EXPECT_EQ(s.capture.releasesWithoutHold, 0) << "none given back twice";
            EXPECT_FALSE(s.capture.held);
            EXPECT_EQ(s.capture.acquiresWhileHeld, 0) << "no acquire while a frame is held";
            EXPECT_EQ(s.capture.changesWhileHeld, 0) << "no rebuild, switch or close while a frame is held";
            EXPECT_EQ(unheld.load(), 0) << "no frame read after it went back";
        }
    }
}

TEST(SessionLoop, TheTileWorkersEndBeforeComIsUninitialised) {
    WorkerSession s(2);
    s.control.streaming = true;
    s.run(1);
    const auto events = s.log.events();
    const auto uninit = std::find(events.begin(), events.end(), "com.uninit");
    ASSERT_NE(uninit, events.end());
    EXPECT_EQ(std::count(events.begin(), uninit, "worker.release"), 2);
    EXPECT_EQ(std::count(events.begin(), uninit, "worker.destroy"), 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), "worker.destroy"), 2);
}

// A worker whose encoder cannot start is left out (told in verbose), and the session goes on with the others.
TEST(SessionLoop, AWorkerThatCannotInitialiseIsLeftOut) {
    WorkerSession s(2);
    s.initErrorOfSecond = "CoCreateInstance(WICImagingFactory) failed with HRESULT 0x80040154";
    s.control.streaming = true;
    CapturedFrame whole = s.capture.contentFrame();
    whole.dirty = {Rect{0, 0, 1920, 1080}};
    s.capture.script = {{AcquireResult::Ok, whole, ""}, {AcquireResult::Timeout, {}, ""}};
    CapturingLog logged(LogLevel::Verbose);
    s.run(1);
    const std::string out = logged.text();
    EXPECT_NE(out.find("tile encoders: 1 of 2 ready: tile encoder: CoCreateInstance(WICImagingFactory) failed with "
                       "HRESULT 0x80040154\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(s.sentRects(), (std::vector<Rect>{{0, 0, 1920, 544}, {0, 544, 1920, 1080}})) << "two threads";
    EXPECT_TRUE(s.statuses().empty());
}

// A failed Frame send in the middle of a frame encoded side by side still ends the session, and the frame is
// released once.
TEST(SessionLoop, WithWorkersAFailedSendEndsTheSession) {
    WorkerSession s(2);
    s.control.streaming = true;
    CapturedFrame frame = s.capture.contentFrame();
    frame.dirty.clear();
    for (int32_t i = 0; i < 12; ++i)
        frame.dirty.push_back(Rect{100 * i, 0, 100 * i + 64, 64});
    s.capture.script = {{AcquireResult::Ok, frame, ""}};
    s.transport.failSendsOfType(kFrame, 2, "send failed (0x00002efe)");
    s.run(30);
    EXPECT_EQ(s.sentRects(), (std::vector<Rect>{{0, 0, 64, 64}, {100, 0, 164, 64}}));
    EXPECT_EQ(s.capture.acquires, 1) << "the session ended after the failed frame";
    EXPECT_EQ(s.capture.releases, 1);
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000);
}

TEST(SessionLoop, EncodeFailuresSkipTheTile) {
    Session s;
    s.control.streaming = true;
    s.jpeg.failEncodes = true;
    s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    EXPECT_TRUE(s.transport.sentOfType(kFrame).empty());
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 1000) << "the session went on";
}

TEST(SessionLoop, FramesWithoutContentSendAPendingPrimer) {
    Session s;
    s.control.streaming = true;
    s.control.primePending = true;
    CapturedFrame pointer = s.capture.contentFrame();
    pointer.pointerOnly = true;
    s.capture.script = {{AcquireResult::Ok, pointer, ""}};
    s.run(1);
    EXPECT_EQ(s.transport.sentOfType(kFrame).size(), 1u);
    EXPECT_EQ(s.primers(), 1u);
    EXPECT_EQ(s.frameNumbers(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(s.primerGrab.grabs.size(), 1u);
    EXPECT_EQ(s.capture.releases, s.capture.acquires);
}

TEST(SessionLoop, Codec3WithoutAnEncoderStreamsTheSameTilesAsCodec2) {
    std::vector<std::string> payloads[2];
    for (const uint32_t codec : {2u, 3u}) {
        Session s;
        s.control.streaming = true;
        s.control.codec = codec;
        SessionPlatform platform = s.platform();
        platform.h264 = nullptr;  // a build without an H.264 encoder
        platform.nv12 = nullptr;
        s.run(1, platform);
        EXPECT_TRUE(s.statuses().empty()) << "codec " << codec;
        for (const auto& m : s.transport.sentOfType(kFrame))
            payloads[codec - 2].push_back(m.payload);
    }
    EXPECT_FALSE(payloads[0].empty());
    EXPECT_EQ(payloads[0], payloads[1]);
}

TEST(SessionLoop, FatalAcquireEndsTheSession) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::Fatal, {}, "fatal"}};
    s.run(30);
    EXPECT_EQ(s.capture.acquires, 1);
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000);
}

TEST(SessionLoop, SelectDisplay) {
    {
        Session s;  // the display already captured: nothing happens
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":0})"); });
        s.run(1);
        EXPECT_EQ(s.log.count("capture.switch"), 0u);
        EXPECT_EQ(s.layouts().size(), 1u) << "only the start-up layout";
        EXPECT_TRUE(s.statuses().empty());
    }
    {
        Session s;  // a display that does not exist
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":5})"); });
        s.run(1);
        EXPECT_EQ(s.statuses(),
                  (std::vector<std::string>{
                      R"({"code":"monitor_switch","message":"display 5 does not exist","recoverable":true})"}));
        EXPECT_EQ(s.control.monitorId, 0u);
        ASSERT_EQ(s.layouts().size(), 2u);
        EXPECT_EQ(s.layouts()[1].rfind(R"({"active":0,)", 0), 0u);
    }
    {
        Session s;  // another display: switched, the injector follows, a primer is asked for
        s.capture.outputs.push_back(fakeOutput(1920, -200, 1280, 1024));
        s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, -200, 1280, 1024, false, true, 100});
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
        s.run(1);
        EXPECT_EQ(s.capture.displayIndex(), 1u);
        EXPECT_TRUE(s.control.primePending);
        EXPECT_TRUE(s.statuses().empty());
    }
}

TEST(SessionLoop, LayoutChangeIsNoticedWithinASecond) {
    Session s;
    s.at(2000, [&] { s.system.monitors = 2; });
    // Idle turns of 20 ms poll at 1020 and 2040: only strictly more than 1000 ms after the last poll.
    s.at(2030, [&] { EXPECT_EQ(s.layouts().size(), 1u) << "polled at 2020"; });
    s.at(2050, [&] { EXPECT_EQ(s.layouts().size(), 2u); });
    s.run(4);
    EXPECT_EQ(s.layouts().size(), 2u);
    EXPECT_TRUE(s.control.primePending);
}

TEST(SessionLoop, PowerRequestFollowsStreaming) {
    Session s;
    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(1000, [&] { s.deliver(MessageType::StopStream); });
    s.at(1500, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.run(2);
    EXPECT_EQ(s.system.power, (std::vector<bool>{true, false, true, false}));
}

TEST(SessionLoop, ThePointerGoesOutWhileStreamingOnlyAndAgainAtEachStartStream) {
    constexpr uint8_t kPosition = toByte(MessageType::PointerPosition);
    constexpr uint8_t kShape = toByte(MessageType::PointerShape);
    Session s;
    s.capture.seesPointer = true;
    s.capture.pointerState = PointerState{true, 10, 20, 1, solidShape(4, 4, 0, 0, 9)};
    s.at(100, [&] { s.deliver(MessageType::StartStream, R"({"maxFps":30})"); });
    s.at(400, [&] { s.capture.pointerState.x = 11; });
    s.at(700, [&] { s.deliver(MessageType::StopStream); });
    s.at(800, [&] { s.capture.pointerState.x = 12; });  // not streaming: not sent
    s.at(1200, [&] { s.deliver(MessageType::StartStream, R"({"maxFps":30})"); });
    s.run(2);
    std::vector<std::pair<uint8_t, uint16_t>> sent;  // type, and x for positions
    for (const auto& m : s.transport.sent()) {
        if (m.type == kShape)
            sent.push_back({kShape, 0});
        else if (m.type == kPosition && m.payload.size() == kPointerPositionSize)
            sent.push_back({kPosition, static_cast<uint16_t>((static_cast<uint8_t>(m.payload[18]) << 8) |
                                                             static_cast<uint8_t>(m.payload[19]))});
    }
    EXPECT_EQ(sent, (std::vector<std::pair<uint8_t, uint16_t>>{
                        {kShape, 0}, {kPosition, 10}, {kPosition, 11}, {kShape, 0}, {kPosition, 12}}))
        << "a new stream has the shape and the position again; nothing in between";
}

TEST(SessionLoop, AFailedPointerSendEndsTheSession) {
    Session s;
    s.capture.seesPointer = true;
    s.capture.pointerState = PointerState{true, 10, 20, 1, solidShape(4, 4, 0, 0, 9)};
    s.transport.failSendsOfType(toByte(MessageType::PointerPosition), 0, "send failed (0x00002efe)");
    s.control.streaming = true;
    s.run(10);
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000);
}

TEST(SessionLoop, IndicatorOnlyWhileStreaming) {
    Session s;
    s.at(100, [&] { s.deliver(MessageType::TechnicianJoined, "Ana"); });
    s.at(500, [&] {
        EXPECT_EQ(s.log.count("indicator.start"), 0u) << "not while idle";
        s.deliver(MessageType::StartStream, "{}");
    });
    s.run(1);
    EXPECT_EQ(s.indicator.names, (std::vector<std::string>{"Ana"}));
}

TEST(SessionLoop, ClipboardRequests) {
    Session s;
    s.clipboard.text = "local text";
    s.at(100, [&] {
        s.deliver(MessageType::ClipboardSet, "from technician");
        s.deliver(MessageType::ClipboardGet);
    });
    s.run(1);
    EXPECT_EQ(s.clipboard.writes, (std::vector<std::string>{"from technician"}));
    const auto texts = s.transport.sentOfType(toByte(MessageType::ClipboardText));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].payload, "from technician");
    EXPECT_TRUE(s.control.pendingClipboard.empty());

    Session failing;
    failing.clipboard.readError = "OpenClipboard failed with 5";
    failing.clipboard.writeError = "SetClipboardData failed with 5";
    failing.at(100, [&] {
        failing.deliver(MessageType::ClipboardSet, "x");
        failing.deliver(MessageType::ClipboardGet);
    });
    failing.run(1);
    EXPECT_EQ(failing.statuses(),
              (std::vector<std::string>{
                  R"({"code":"clipboard_write","message":"SetClipboardData failed with 5","recoverable":true})",
                  R"({"code":"clipboard_read","message":"OpenClipboard failed with 5","recoverable":true})"}));
    EXPECT_TRUE(failing.transport.sentOfType(toByte(MessageType::ClipboardText)).empty());
}

TEST(SessionLoop, TimeLimit) {
    Session s;
    s.run(5);
    // Idle turns of 20 ms: the turn that starts at the deadline ends the loop.
    EXPECT_EQ(s.clock.nowMs() - FakeClock::kStart, 5000);
}

TEST(SessionLoop, NoTimeLimitRunsUntilTheSessionEnds) {
    Session s;
    // The receive thread ends on EndSession, so there is no waiting for it to take the next message.
    s.at(60'000, [&] { s.transport.deliver(toByte(MessageType::EndSession)); });
    s.run(0);
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 60'000);
}

TEST(SessionLoop, EndSequenceOrder) {
    Session s;
    int releasesAtClose = -1;
    s.transport.onClose = [&] {
        s.log.add("transport.close");
        if (releasesAtClose < 0)
            releasesAtClose = s.inputSink.releaseCount();
    };
    // The receive thread lingers a little after the close: only a join makes the loop wait for it.
    s.transport.onReceiveClosed = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.log.add("receive.end");
    };
    int overCalls = 0;
    s.args.onSessionOver = [&] {
        ++overCalls;
        s.log.add("session.over");
    };
    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(300, [&] { s.transport.deliver(toByte(MessageType::EndSession)); });
    s.run(0);
    EXPECT_EQ(overCalls, 1);
    std::vector<std::string> tail;
    bool started = false;
    for (const auto& e : s.log.events()) {
        started = started || e == "power.release";
        if (started)
            tail.push_back(e);
    }
    // The receive thread ended on EndSession before the loop closed the transport.
    EXPECT_EQ(tail, (std::vector<std::string>{"power.release", "indicator.disconnected", "transport.close",
                                              "nv12.reset", "h264.reset", "jpeg.release", "capture.close", "com.uninit",
                                              "session.over", "indicator.wait", "primer.release"}));
    EXPECT_EQ(releasesAtClose, 1) << "the input thread stops before the transport closes";
    EXPECT_FALSE(s.transport.isOpen());
}

TEST(SessionLoop, EndSequenceJoinsTheReceiveThreadBeforeReleasingTheEncoders) {
    Session s;
    s.transport.onReceiveClosed = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.log.add("receive.end");
    };
    s.run(1);  // the time limit ends the loop while the receive thread waits for a message
    const auto events = s.log.events();
    const auto receiveEnd = std::find(events.begin(), events.end(), "receive.end");
    const auto nv12 = std::find(events.begin(), events.end(), "nv12.reset");
    ASSERT_NE(receiveEnd, events.end());
    EXPECT_LT(receiveEnd, nv12);
}

TEST(SessionLoop, AnExceptionOnTheReceiveThreadEndsTheSessionInOrder) {
    Session s;
    s.control.onSupportCode = [](const std::string&) { throw std::bad_alloc(); };
    // The receiver will not come back for more: wait (bounded) for it to end instead.
    s.at(100, [&] {
        s.transport.deliver(toByte(MessageType::SupportCode), "123456789");
        for (int i = 0; i < 500 && !s.control.receiveEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    CapturingLog logged(LogLevel::Normal);
    s.run(30);
    const std::string out = logged.text();
    EXPECT_NE(out.find("receive thread stopped: std::bad_alloc\n"), std::string::npos) << out;
    EXPECT_LT(s.clock.nowMs() - FakeClock::kStart, 1000) << "the loop saw the receive side end";
    EXPECT_EQ(s.log.count("com.uninit"), 1u) << "the end sequence ran";
}

TEST(SessionLoop, ComIsLeftAloneWhenTheCallerDidNotInitialiseIt) {
    Session s;
    s.args.comInitialized = false;
    s.run(1);
    EXPECT_EQ(s.log.count("com.uninit"), 0u);
}

TEST(SessionLoop, InputReachesTheInjectorWithTheCapturedOutputAsTarget) {
    Session s;
    s.capture.outputs[0] = fakeOutput(-1280, 0, 1280, 1024);
    std::string payload = {0, 1};
    payload += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    s.at(100, [&] { s.deliver(MessageType::InputEvents, payload); });
    s.run(1);
    const auto calls = s.inputSink.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target.left, -1280);
    EXPECT_EQ(calls[0].target.width, 1280u);
}

// A window the input thread found its input cannot reach is reported by the loop as an "input_elevated" Status,
// the message as the input side wrote it, once.
TEST(SessionLoop, InputNoticesBecomeStatusesSentByTheLoop) {
    Session s;
    const std::string notice = "the window \\\"Administrator: Command Prompt\\\" runs with higher rights";
    s.inputSink.raiseNotices({notice});
    std::string payload = {0, 1};
    payload += std::string("\x04\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x1e\x00\x00", 16);
    s.at(100, [&] {
        s.deliver(MessageType::InputEvents, payload);
        s.deliver(MessageType::InputEvents, payload);
        // The injector stores the first batch's notices before it takes the second batch.
        ASSERT_TRUE(s.inputSink.waitForCalls(2));
    });
    s.run(1);
    EXPECT_EQ(s.statuses(), std::vector<std::string>{R"({"code":"input_elevated","message":")" + notice +
                                                     R"(","recoverable":true})"});
}

}  // namespace
