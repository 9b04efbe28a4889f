#include "encode/tile_encode_pool.h"

#include <algorithm>
#include <exception>

#include "base/scheduling_point.h"
#include "base/thread_entry.h"

unsigned tileWorkersFor(unsigned hardwareThreads) {
    return hardwareThreads > 1 ? std::min(hardwareThreads - 1, kMaxTileWorkers) : 0;
}

TileEncodePool::TileEncodePool(Clock& clock) : clock_(clock) {}

TileEncodePool::~TileEncodePool() {
    stop();
}

unsigned TileEncodePool::start(const TileWorkers& workers, std::string& error) {
    size_t started = 0;
    for (unsigned i = 0; i < workers.count; ++i) {
        try {
            threads_.emplace_back(
                [this, make = workers.makeEncoder] { runThreadBody("tile encoder", [&] { workerBody(make); }); });
            ++started;
        } catch (const std::exception& e) {
            std::lock_guard guard(lock_);
            if (workerError_.empty())
                workerError_ = std::string("could not start a tile encoder thread: ") + e.what();
            break;
        }
    }
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return reported_ == started; });
    if (!workerError_.empty())
        error = workerError_;
    return static_cast<unsigned>(ready_);
}

void TileEncodePool::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    schedulingPoint();
    workWaiting_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable())
            thread.join();
    }
    threads_.clear();
    std::lock_guard guard(lock_);
    ready_ = 0;
}

void TileEncodePool::workerBody(const TileEncoderFactory& makeEncoder) {
    std::unique_ptr<TileEncoder> encoder;
    std::string error = "no encoder";
    bool initialised = false;
    try {
        if (makeEncoder)
            encoder = makeEncoder();
        if (encoder)
            initialised = encoder->init(error);
    } catch (const std::exception& e) {
        error = e.what();
    }
    {
        std::lock_guard guard(lock_);
        if (initialised)
            ++ready_;
        else if (workerError_.empty())
            workerError_ = "tile encoder: " + error;
        ++reported_;
    }
    changed_.notify_all();
    if (!initialised)
        return;  // the encoder is destroyed on this thread as the body ends
    for (;;) {
        size_t index = 0;
        {
            std::unique_lock guard(lock_);
            workWaiting_.wait(guard, [&] { return stopping_ || next_ < count_; });
            if (stopping_)
                break;
            index = next_++;
            ++inProgress_;
        }
        schedulingPoint();
        encodeTile(*encoder, index);
        bool wake = false;
        {
            std::lock_guard guard(lock_);
            done_[index] = 1;
            --inProgress_;
            // Only the tile the calling thread waits for, or the last one of a frame that is ending, wakes it.
            wake = index == waitingFor_ || (draining_ && inProgress_ == 0);
        }
        schedulingPoint();
        if (wake)
            changed_.notify_all();
    }
    encoder->release();
}

void TileEncodePool::encodeTile(TileEncoder& encoder, size_t index) {
    TileResult& result = results_[index];
    const int64_t start = clock_.nowUs();
    try {
        result.ok = encoder.encode(source_.pixels, source_.stride, source_.height, (*rects_)[index], source_.format,
                                   source_.quality, result.tile, result.error);
    } catch (const std::exception& e) {
        result.ok = false;
        result.error = e.what();
    } catch (...) {
        result.ok = false;
        result.error = "unknown exception";
    }
    result.encodeUs = clock_.nowUs() - start;
}

void TileEncodePool::encodeFrame(const TileSource& source,
                                 const std::vector<Rect>& rects,
                                 TileEncoder& own,
                                 const Deliver& deliver) {
    const size_t count = rects.size();
    {
        std::lock_guard guard(lock_);
        // No tile of an earlier frame is in progress (each call waits for its own), so the results may move.
        source_ = source;
        rects_ = &rects;
        if (results_.size() < count)
            results_.resize(count);
        done_.assign(count, 0);
        next_ = 0;
        count_ = count;
    }
    schedulingPoint();
    // With one tile the calling thread takes it at once; a worker woken for it would find nothing to do.
    if (ready_ > 0 && count > 1)
        workWaiting_.notify_all();

    std::unique_lock guard(lock_);
    try {
        for (size_t i = 0; i < count; ++i) {
            while (!done_[i]) {
                if (next_ < count_) {
                    const size_t index = next_++;
                    guard.unlock();
                    encodeTile(own, index);
                    guard.lock();
                    done_[index] = 1;
                } else {
                    waitingFor_ = i;
                    changed_.wait(guard);
                    waitingFor_ = kNoTile;
                }
            }
            guard.unlock();
            schedulingPoint();
            const bool goOn = deliver(i, results_[i]);
            guard.lock();
            if (!goOn)
                break;
        }
    } catch (...) {
        // A hand-over that throws stops the frame as one that says stop does; the pixels stay borrowed until
        // the workers are done with them.
        if (!guard.owns_lock())
            guard.lock();
        endFrame(guard);
        throw;
    }
    endFrame(guard);
}

void TileEncodePool::endFrame(std::unique_lock<std::mutex>& guard) {
    count_ = next_;  // nothing more begins
    draining_ = true;
    changed_.wait(guard, [&] { return inProgress_ == 0; });
    draining_ = false;
    next_ = count_ = 0;
    rects_ = nullptr;
    source_ = TileSource{};
}
