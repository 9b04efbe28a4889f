#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/rect.h"
#include "encode/encoded_tile.h"
#include "encode/tile_encoder.h"

// Makes the encoder of one worker thread. Called on that thread, which then initialises, uses, releases and
// destroys the encoder there too: an encoder that joins its thread to COM (the WIC one) leaves it again on
// the same thread.
using TileEncoderFactory = std::function<std::unique_ptr<TileEncoder>()>;

// The encoder threads a session runs beside its own thread.
struct TileWorkers {
    unsigned count = 0;
    TileEncoderFactory makeEncoder;
};

// At most this many workers: beyond that, a frame's tiles rarely keep more threads busy, and the threads
// would take cores from the rest of the machine.
inline constexpr unsigned kMaxTileWorkers = 3;

// The workers for a machine with `hardwareThreads` (std::thread::hardware_concurrency(), 0 when unknown):
// one fewer than it has, for the session's own thread, and at most kMaxTileWorkers.
unsigned tileWorkersFor(unsigned hardwareThreads);

// One tile's outcome. On failure `tile` is undefined and `error` holds the encoder's text.
struct TileResult {
    bool ok = false;
    EncodedTile tile;
    std::string error;
    int64_t encodeUs = 0;  // how long the encode took on the thread that did it (diagnostics)
};

// The frame whose tiles are encoded, borrowed for one encodeFrame call, and how to encode them.
struct TileSource {
    const uint8_t* pixels = nullptr;
    uint32_t stride = 0;
    uint32_t height = 0;
    int format = kJpegTileFormat;
    uint8_t quality = 0;
};

// Encodes the tiles of one frame side by side: on a few worker threads, each with an encoder of its own,
// and on the calling thread with the caller's encoder, which takes a tile whenever the next one to hand
// over is not ready and one is still waiting to begin. The results are handed over on the calling thread in
// the order of the tiles. Without workers (none asked for, or none that could start) the calling thread
// encodes every tile, one after the other, each handed over before the next begins.
//
// The owner (the session loop) calls start, encodeFrame and stop from one thread; the workers touch only
// their own encoders and, under the pool's lock, the frame being encoded.
class TileEncodePool {
  public:
    // `clock` times the encodes (nowUs, from every thread).
    explicit TileEncodePool(Clock& clock);
    ~TileEncodePool();
    TileEncodePool(const TileEncodePool&) = delete;
    TileEncodePool& operator=(const TileEncodePool&) = delete;

    // Starts workers.count threads named "tile encoder" and returns once each has made and initialised its
    // encoder, or failed to: a worker whose encoder could not be made or initialised ends, and so does a
    // thread that could not start; `error` then holds the first failure ("tile encoder: <text>", or "could
    // not start a tile encoder thread: <what>"). Returns how many workers are ready. Once per pool.
    unsigned start(const TileWorkers& workers, std::string& error);

    // Ends the workers and joins them; each releases and destroys its encoder on its own thread first. The
    // pool then encodes on the calling thread only. Called again, it does nothing.
    void stop();

    // The threads that encode a frame: the workers that are ready and the calling thread.
    unsigned threads() const { return static_cast<unsigned>(ready_) + 1; }

    // Hands over one tile's result: `index` into the rectangles, in order. The result is the pool's and
    // valid until the call returns. False stops the frame.
    using Deliver = std::function<bool(size_t index, const TileResult& result)>;

    // Encodes `rects` of `source` and calls `deliver` once for each, in order, on the calling thread, with
    // `own` encoding on the calling thread. When `deliver` returns false, no tile begins after that and the
    // results of the tiles still in progress are dropped; when it throws, the same, and the exception then
    // leaves encodeFrame. Returns once no tile of this frame is being encoded anywhere: the pixels are not
    // read after the return. An encoder that throws fails its tile with the exception's text.
    void encodeFrame(const TileSource& source,
                     const std::vector<Rect>& rects,
                     TileEncoder& own,
                     const Deliver& deliver);

  private:
    void workerBody(const TileEncoderFactory& makeEncoder);
    // Encodes tile `index` of the current frame into its result. Runs without the lock: the tile's result
    // belongs to the thread that claimed it until it is marked done.
    void encodeTile(TileEncoder& encoder, size_t index);
    // Requires lock_, held by `guard`: lets no more tiles of the frame begin, waits until none is being
    // encoded, and forgets the frame.
    void endFrame(std::unique_lock<std::mutex>& guard);

    static constexpr size_t kNoTile = static_cast<size_t>(-1);

    Clock& clock_;
    std::vector<std::thread> threads_;

    // Guarded by lock_.
    mutable std::mutex lock_;
    std::condition_variable workWaiting_;  // a tile to begin, or stop
    std::condition_variable changed_;      // a tile done, a worker ready or gone
    size_t ready_ = 0;                     // workers that took their encoder into service
    size_t reported_ = 0;                  // workers that have said whether they are ready
    bool stopping_ = false;
    TileSource source_;
    const std::vector<Rect>* rects_ = nullptr;
    size_t next_ = 0;              // the first tile not yet begun
    size_t count_ = 0;             // tiles that may begin: all of the frame's, until a stop
    size_t inProgress_ = 0;        // tiles begun by workers and not yet done
    size_t waitingFor_ = kNoTile;  // the tile the calling thread waits for
    bool draining_ = false;        // the calling thread waits for the tiles in progress to end
    std::vector<uint8_t> done_;
    std::vector<TileResult> results_;  // kept from frame to frame, so that tiles reuse their buffers
    std::string workerError_;
};
