// The pool that encodes one frame's tiles side by side: results in tile order whatever order they finish in,
// the calling thread helping, a stopped frame, and each worker's encoder living on its own thread.

#include "encode/tile_encode_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/hang_watchdog.h"

namespace {

[[maybe_unused]] const bool kWatched = HangWatchdog::watch("TileEncodePool", std::chrono::seconds(60));

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 256;
constexpr auto kWait = std::chrono::seconds(10);

// What every encoder of a test shares: the calls made, on which thread, and the tiles in progress.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    struct Call {
        int encoder;
        std::string what;  // "make", "init", "encode", "release", "destroy"
        std::thread::id thread;
    };
    std::vector<Call> calls;
    std::set<int32_t> begun;  // tiles by their left edge
    std::atomic<int> active{0};
    std::atomic<bool> frameReturned{false};
    std::atomic<int> beganAfterReturn{0};
    // Two gates: while one is closed, the encoders that wait at it hold their tile.
    bool gateOpen[2] = {true, true};
    int nextId = 0;

    void add(int encoder, const char* what) {
        std::lock_guard lock(mutex);
        calls.push_back({encoder, what, std::this_thread::get_id()});
        changed.notify_all();
    }
    size_t count(int encoder, const std::string& what) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const Call& c : calls)
            n += c.encoder == encoder && c.what == what;
        return n;
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, done);
    }
    void setGate(int gate, bool open) {
        std::lock_guard lock(mutex);
        gateOpen[gate] = open;
        changed.notify_all();
    }
    size_t encodesBy(int encoder) {
        size_t n = 0;
        for (const Call& c : calls)
            n += c.encoder == encoder && c.what == "encode";
        return n;
    }
};

// Encodes a tile as its rectangle's four values followed by a sum of its pixels, so that a result shows
// which tile it is and that the pixels were there while it was encoded. With a gate (0 or 1), every tile
// waits at it while it is closed.
class RecordingEncoder : public TileEncoder {
  public:
    explicit RecordingEncoder(Record& record, int gate = -1) : record_(record), gate_(gate) {
        std::lock_guard lock(record.mutex);
        id_ = record.nextId++;
    }
    ~RecordingEncoder() override { record_.add(id_, "destroy"); }
    int id() const { return id_; }

    bool init(std::string& error) override {
        record_.add(id_, "init");
        if (!initError.empty()) {
            error = initError;
            return false;
        }
        return true;
    }
    bool encode(const uint8_t* pixels,
                uint32_t stride,
                uint32_t,
                const Rect& rect,
                int,
                uint8_t,
                EncodedTile& tile,
                std::string& error) override {
        if (record_.frameReturned)
            ++record_.beganAfterReturn;
        ++record_.active;
        {
            std::unique_lock lock(record_.mutex);
            record_.calls.push_back({id_, "encode", std::this_thread::get_id()});
            record_.begun.insert(rect.left);
            record_.changed.notify_all();
            if (gate_ >= 0)
                record_.changed.wait_for(lock, kWait, [&] { return record_.gateOpen[gate_]; });
        }
        uint32_t sum = 0;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                sum += pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4];
        --record_.active;
        if (rect.left == throwAt)
            throw std::runtime_error("encoder threw");
        if (rect.left == failAt) {
            error = "encode failed";
            return false;
        }
        tile.rect = rect;
        tile.bytes = {static_cast<uint8_t>(rect.left), static_cast<uint8_t>(rect.top), static_cast<uint8_t>(rect.right),
                      static_cast<uint8_t>(rect.bottom), static_cast<uint8_t>(sum & 0xFF)};
        return true;
    }
    void release() override { record_.add(id_, "release"); }

    std::string initError;
    int32_t throwAt = -1;
    int32_t failAt = -1;

  private:
    Record& record_;
    int gate_;
    int id_ = 0;
};

// A frame whose pixel (x, y) has blue x + y, and one-row tiles of it, each 8 pixels wide.
struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight * 4);
    Frame() {
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                pixels[(y * kWidth + x) * 4] = static_cast<uint8_t>(x + y);
    }
    TileSource source() const { return {pixels.data(), kWidth * 4, kHeight, kJpegTileFormat, 75}; }
    // Tiles of `rows` rows at x = 8 * i: their left edges name them.
    static std::vector<Rect> tiles(size_t count, int32_t rows = 16) {
        std::vector<Rect> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back({static_cast<int32_t>(8 * i), 0, static_cast<int32_t>(8 * i + 8), rows});
        return out;
    }
    // What RecordingEncoder makes of `rect` of this frame.
    std::vector<uint8_t> expected(const Rect& rect) const {
        uint32_t sum = 0;
        for (int32_t y = rect.top; y < rect.bottom; ++y)
            for (int32_t x = rect.left; x < rect.right; ++x)
                sum += pixels[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
        return {static_cast<uint8_t>(rect.left), static_cast<uint8_t>(rect.top), static_cast<uint8_t>(rect.right),
                static_cast<uint8_t>(rect.bottom), static_cast<uint8_t>(sum & 0xFF)};
    }
};

TileWorkers workersOf(Record& record, unsigned count, int gate = -1) {
    return {count, [&record, gate] {
                auto encoder = std::make_unique<RecordingEncoder>(record, gate);
                record.add(encoder->id(), "make");
                return encoder;
            }};
}

TEST(TileEncodePool, WorkersForAMachine) {
    const std::pair<unsigned, unsigned> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {16, 3}};
    for (const auto& [hardware, workers] : cases)
        EXPECT_EQ(tileWorkersFor(hardware), workers) << hardware;
}

// Without workers the calling thread encodes each tile and hands it over before the next begins.
TEST(TileEncodePool, WithoutWorkersTheCallerEncodesOneTileAfterTheOther) {
    Record record;
    FakeClock clock;
    TileEncodePool pool(clock);
    EXPECT_EQ(pool.threads(), 1u);
    RecordingEncoder own(record);
    Frame frame;
    const auto rects = Frame::tiles(4);
    std::vector<std::string> order;
    pool.encodeFrame(frame.source(), rects, own, [&](size_t index, const TileResult& result) {
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.tile.bytes, frame.expected(rects[index]));
        EXPECT_EQ(record.begun.size(), index + 1) << "the next tile begins after this one is handed over";
        order.push_back(std::to_string(index));
        return true;
    });
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(record.count(own.id(), "encode"), 4u);
}

// Tiles finish in any order on three threads, but are handed over in tile order, each with its own tile;
// the workers take their share.
TEST(TileEncodePool, ResultsComeInTileOrderWhateverOrderTheyFinishIn) {
    Record record;
    FakeClock clock;
    TileEncodePool pool(clock);
    std::string error;
    ASSERT_EQ(pool.start(workersOf(record, 2), error), 2u);
    EXPECT_EQ(error, "");
    EXPECT_EQ(pool.threads(), 3u);
    RecordingEncoder own(record);
    Frame frame;
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Tiles of 1 to 64 rows, so that a later tile often finishes first.
        std::vector<Rect> rects = Frame::tiles(1 + random() % 12);
        for (Rect& r : rects)
            r.bottom = 1 + static_cast<int32_t>(random() % 64);
        size_t next = 0;
        pool.encodeFrame(frame.source(), rects, own, [&](size_t index, const TileResult& result) {
            EXPECT_EQ(index, next++);
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.tile.rect, rects[index]);
            EXPECT_EQ(result.tile.bytes, frame.expected(rects[index]));
            return true;
        });
        ASSERT_EQ(next, rects.size()) << "round " << round;
    }
}

// The calling thread does not only wait: while the worker holds a tile it encodes the tiles still waiting.
// And the worker takes tiles while the calling thread is busy.
TEST(TileEncodePool, TheCallerAndTheWorkerEachEncodeWhileTheOtherIsBusy) {
    for (const int heldGate : {0, 1}) {
        SCOPED_TRACE(heldGate == 0 ? "the worker is held" : "the calling thread is held");
        Record record;
        FakeClock clock;
        TileEncodePool pool(clock);
        std::string error;
        record.setGate(heldGate, false);
        ASSERT_EQ(pool.start(workersOf(record, 1, 0), error), 1u);
        RecordingEncoder own(record, 1);
        Frame frame;
        const auto rects = Frame::tiles(5);
        std::vector<size_t> delivered;
        std::thread owner([&] {
            pool.encodeFrame(frame.source(), rects, own, [&](size_t index, const TileResult& result) {
                EXPECT_TRUE(result.ok);
                delivered.push_back(index);
                return true;
            });
        });
        // The one held has at most one tile; the other encodes the four or five others meanwhile.
        const int other = heldGate == 0 ? own.id() : own.id() - 1;
        EXPECT_TRUE(record.waitFor([&] { return record.encodesBy(other) >= 4; }));
        record.setGate(heldGate, true);
        owner.join();
        EXPECT_EQ(delivered, (std::vector<size_t>{0, 1, 2, 3, 4}));
    }
}

// A frame stopped by its hand-over begins no more tiles, drops what is still being encoded, and returns only
// once nothing reads its pixels any more. The workers hold their tiles until the hand-over has said stop (or,
// when a worker took a tile the hand-over waits for, until every tile has begun), so that tiles are still
// waiting to begin when it stops.
TEST(TileEncodePool, AStoppedFrameBeginsNothingMoreAndWaitsForTheTilesInProgress) {
    Record record;
    FakeClock clock;
    TileEncodePool pool(clock);
    std::string error;
    ASSERT_EQ(pool.start(workersOf(record, 2, 0), error), 2u);
    RecordingEncoder own(record);
    Frame frame;
    const auto rects = Frame::tiles(32, 64);
    int stoppedEarly = 0;  // rounds in which tiles were still waiting when the frame stopped
    size_t waiting = 0;    // tiles not yet begun when those rounds stopped
    size_t later = 0;      // of those, the tiles that began all the same
    for (size_t stopAt = 0; stopAt < 4; ++stopAt) {
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(stopAt);
            {
                std::lock_guard lock(record.mutex);
                record.begun.clear();
                record.gateOpen[0] = false;
            }
            record.frameReturned = false;
            bool stopped = false;
            std::thread opener([&] {
                record.waitFor([&] { return stopped || record.begun.size() == rects.size(); });
                record.setGate(0, true);
            });
            std::set<int32_t> begunAtStop;
            std::vector<size_t> delivered;
            pool.encodeFrame(frame.source(), rects, own, [&](size_t index, const TileResult&) {
                delivered.push_back(index);
                if (index < stopAt)
                    return true;
                std::lock_guard lock(record.mutex);
                begunAtStop = record.begun;
                stopped = true;
                record.changed.notify_all();
                return false;
            });
            EXPECT_EQ(record.active, 0) << "a tile was still being encoded after the return";
            record.frameReturned = true;
            opener.join();
            std::vector<size_t> expected;
            for (size_t i = 0; i <= stopAt; ++i)
                expected.push_back(i);
            EXPECT_EQ(delivered, expected);
            std::lock_guard lock(record.mutex);
            stoppedEarly += begunAtStop.size() < rects.size();
            waiting += rects.size() - begunAtStop.size();
            for (int32_t left : record.begun)
                later += begunAtStop.count(left) == 0;
        }
    }
    EXPECT_GT(stoppedEarly, 0) << "no round stopped with tiles waiting: the test tested nothing";
    // The hand-over says stop before the pool takes the stop in, and in between the opened workers may take a
    // tile or a few (more when the calling thread is held up then); a frame that went on would begin them
    // all.
    EXPECT_LT(later, waiting / 4) << later << " of " << waiting << " waiting tiles began after the stop";
    // The next frame runs whole.
    record.frameReturned = false;
    size_t count = 0;
    pool.encodeFrame(frame.source(), rects, own, [&](size_t, const TileResult& result) {
        count += result.ok;
        return true;
    });
    EXPECT_EQ(count, rects.size());
    pool.stop();
    EXPECT_EQ(record.beganAfterReturn, 0);
}

// A hand-over that throws stops the frame like one that says stop: the exception leaves encodeFrame only once
// no tile is being encoded, and the next frame runs whole.
TEST(TileEncodePool, AThrowingHandOverStopsTheFrameAndWaitsForTheWorkers) {
    Record record;
    FakeClock clock;
    TileEncodePool pool(clock);
    std::string error;
    ASSERT_EQ(pool.start(workersOf(record, 2, 0), error), 2u);
    RecordingEncoder own(record);
    Frame frame;
    const auto rects = Frame::tiles(32, 64);
    for (int round = 0; round < 20; ++round) {
        record.setGate(0, false);
        bool thrown = false;
        std::thread opener([&] {
            record.waitFor([&] { return thrown || record.begun.size() == rects.size(); });
            record.setGate(0, true);
        });
        EXPECT_THROW(pool.encodeFrame(frame.source(), rects, own,
                                      [&](size_t, const TileResult&) -> bool {
                                          {
                                              std::lock_guard lock(record.mutex);
                                              thrown = true;
                                              record.changed.notify_all();
                                          }
                                          throw std::runtime_error("hand-over failed");
                                      }),
                     std::runtime_error);
        EXPECT_EQ(record.active, 0) << "a tile was still being encoded when the exception left";
        opener.join();
        std::lock_guard lock(record.mutex);
        record.begun.clear();
    }
    size_t count = 0;
    pool.encodeFrame(frame.source(), rects, own, [&](size_t, const TileResult& result) {
        count += result.ok;
        return true;
    });
    EXPECT_EQ(count, rects.size());
}

// A failed or throwing encode fails its tile only; the others and the next frame go on.
TEST(TileEncodePool, AFailedTileFailsAlone) {
    Record record;
    FakeClock clock;
    TileEncodePool pool(clock);
    std::string error;
    TileWorkers workers{2, [&record] {
                            auto encoder = std::make_unique<RecordingEncoder>(record);
                            encoder->throwAt = 8;
                            encoder->failAt = 16;
                            return encoder;
                        }};
    ASSERT_EQ(pool.start(workers, error), 2u);
    RecordingEncoder own(record);
    own.throwAt = 8;
    own.failAt = 16;
    Frame frame;
    const auto rects = Frame::tiles(4);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> outcomes;
        pool.encodeFrame(frame.source(), rects, own, [&](size_t, const TileResult& result) {
            outcomes.push_back(result.ok ? "ok" : result.error);
            return true;
        });
        EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "encoder threw", "encode failed", "ok"}));
    }
}

// Each worker makes, initialises, uses, releases and destroys its encoder on its own thread; stop ends them
// all before it returns. A worker whose encoder cannot be made or initialised ends, and the pool works with
// the others.
TEST(TileEncodePool, EachWorkersEncoderLivesOnItsThreadAndStopEndsThem) {
    Record record;
    FakeClock clock;
    const std::thread::id owner = std::this_thread::get_id();
    {
        TileEncodePool pool(clock);
        std::string error;
        std::atomic<int> made{0};
        TileWorkers workers{3, [&]() -> std::unique_ptr<TileEncoder> {
                                const int n = made++;
                                if (n == 1)
                                    return nullptr;
                                auto encoder = std::make_unique<RecordingEncoder>(record);
                                record.add(encoder->id(), "make");
                                if (n == 2)
                                    encoder->initError =
                                        "CoCreateInstance(WICImagingFactory) failed with HRESULT "
                                        "0x80040154";
                                return encoder;
                            }};
        EXPECT_EQ(pool.start(workers, error), 1u);
        EXPECT_EQ(pool.threads(), 2u);
        // Which failure comes first depends on the threads; either is reported.
        EXPECT_TRUE(error == "tile encoder: no encoder" ||
                    error == "tile encoder: CoCreateInstance(WICImagingFactory) failed with HRESULT 0x80040154")
            << error;
        RecordingEncoder own(record);
        Frame frame;
        const auto rects = Frame::tiles(16);
        for (int round = 0; round < 20; ++round)
            pool.encodeFrame(frame.source(), rects, own, [](size_t, const TileResult&) { return true; });
        pool.stop();
        record.add(-1, "stopped");
        pool.stop();  // a second stop does nothing
    }
    std::lock_guard lock(record.mutex);
    std::map<int, std::thread::id> threadOf;
    const int ownId = record.nextId - 1;  // made last, on this thread
    std::map<int, std::vector<std::string>> life;
    size_t stoppedAt = record.calls.size();
    for (size_t i = 0; i < record.calls.size(); ++i) {
        const auto& c = record.calls[i];
        if (c.encoder == -1) {
            stoppedAt = i;
            continue;
        }
        if (c.encoder == ownId)
            continue;
        if (c.what == "make" || c.what == "init" || c.what == "release" || c.what == "destroy") {
            if (!threadOf.count(c.encoder))
                threadOf[c.encoder] = c.thread;
            EXPECT_EQ(c.thread, threadOf[c.encoder]) << "encoder " << c.encoder << " " << c.what;
            EXPECT_NE(c.thread, owner) << "encoder " << c.encoder << " " << c.what;
            EXPECT_LT(i, stoppedAt) << "encoder " << c.encoder << " " << c.what << " after stop returned";
            life[c.encoder].push_back(c.what);
        }
    }
    // Two workers made an encoder (the third got none): one served, one failed its init.
    std::vector<std::vector<std::string>> lives;
    for (const auto& [encoder, events] : life)
        lives.push_back(events);
    std::sort(lives.begin(), lives.end());
    EXPECT_EQ(lives, (std::vector<std::vector<std::string>>{{"make", "init", "destroy"},
                                                            {"make", "init", "release", "destroy"}}));
}

}  // namespace
