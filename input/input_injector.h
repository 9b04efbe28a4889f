#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/input_event.h"
#include "input/input_sink.h"

// Replays the technician's input on a dedicated thread: batches posted by the receive thread are handed
// to the sink one at a time, strictly in post order. One injector serves one session: once stopped it
// refuses every post, and a later start runs a thread that ends at once.
//
// Threads: post() is called by the receive thread; start(), setTarget(), injectedCount(), takeNotices() and
// stop() by the session loop. post(), setTarget(), injectedCount() and takeNotices() are safe from any thread
// at any time;
// start() and stop() must not run concurrently with each other. The sink is called only from the
// injection thread and never under the injector's lock.
class InputInjector {
  public:
    // `sink` is borrowed and must outlive the injector; null means input injection is not available,
    // and start() then fails.
    explicit InputInjector(InputSink* sink);
    // Stops (see stop()), then frees any batches still queued.
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Starts the injection thread. Already running: returns true and does nothing. Fails, writing
    // `error` and leaving the injector not running, when there is no sink or the thread cannot be
    // created; every post is then dropped.
    [[nodiscard]] bool start(std::string& error);

    // Queues a non-empty batch for injection and wakes the thread. Dropped silently when empty, before a
    // successful start or once stop() was called. The queue has no length limit.
    void post(InputBatch&& batch);

    // Replaces the target; applies from the next batch the thread takes, never to one being injected.
    void setTarget(const InputTarget& target);

    // The records the sink reported accepted, summed over all batches injected so far.
    uint64_t injectedCount() const;

    // Moves to the end of `out` the notices the sink raised (InputSink::takeNotices) since the last call,
    // oldest first, for the session loop to send to the technician.
    void takeNotices(std::vector<std::string>& out);

    // When running: refuses further posts, lets the thread inject every batch queued before the stop,
    // call the sink's releaseHeld() once, and end; returns after the thread ended. Otherwise does nothing.
    void stop();

  private:
    void run();
    // The injection thread's body threw: refuses further posts, drops what is queued and releases held input.
    void abandon() noexcept;

    InputSink* const sink_;
    mutable std::mutex mutex_;
    std::condition_variable wakeup_;  // a batch was queued or a stop was requested
    // Guarded by mutex_.
    std::deque<InputBatch> queue_;  // oldest first
    bool stopRequested_ = false;    // never cleared
    bool running_ = false;          // between a successful start and the end of stop
    uint64_t eventsInjected_ = 0;
    std::vector<std::string> notices_;  // raised by the sink, not yet taken
    InputTarget target_;
    // Written by start() and joined by stop(), both on the session loop's thread.
    std::thread thread_;
};
