#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/input_sink.h"

// An input sink that records every call. By default inject() returns the batch's size; setResults()
// scripts other returns and failNextInject() makes one call throw. closeGate() makes inject() block
// (after it recorded that it was entered) until the returned Gate is opened or destroyed, so a test can
// queue batches behind a busy injection thread; declared after the injector, the Gate is destroyed first,
// so a failed assertion releases the injection thread before the injector joins it. Every accessor is
// safe from any thread; the wait helpers give up after kTimeout and return false, a safety net that never
// decides a passing test.
class FakeInputSink : public InputSink {
  public:
    struct Call {
        InputBatch batch;
        InputTarget target;          // as inject() received it
        InputTarget targetAtReturn;  // the same reference read again when inject() returns
        std::thread::id thread;
    };

    static constexpr std::chrono::seconds kTimeout{10};

    uint64_t inject(const InputBatch& batch, const InputTarget& target) override {
        std::unique_lock lock(mutex_);
        Call call{batch, target, {}, std::this_thread::get_id()};
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return gateOpen_; });
        call.targetAtReturn = target;
        if (releases_ > 0)
            ++injectsAfterRelease_;
        calls_.push_back(std::move(call));
        changed_.notify_all();
        if (failNext_) {
            failNext_ = false;
            throw std::runtime_error("fake inject failure");
        }
        if (failNextOther_) {
            failNextOther_ = false;
            throw 42;  // not a std::exception
        }
        if (!results_.empty()) {
            const uint64_t result = results_.front();
            results_.pop_front();
            return result;
        }
        return batch.size();
    }

    void takeNotices(std::vector<std::string>& out) override {
        std::lock_guard lock(mutex_);
        if (failNextNotices_) {
            failNextNotices_ = false;
            throw std::runtime_error("fake notice failure");
        }
        for (std::string& notice : notices_)
            out.push_back(std::move(notice));
        notices_.clear();
        noticeThread_ = std::this_thread::get_id();
    }

    void releaseHeld() override {
        std::lock_guard lock(mutex_);
        ++releases_;
        releaseThread_ = std::this_thread::get_id();
        callsBeforeRelease_ = calls_.size();
        changed_.notify_all();
        if (failRelease_)
            throw std::runtime_error("fake release failure");
    }

    // Holds inject() calls at the gate until open() or destruction, whichever comes first.
    class [[nodiscard]] Gate {
      public:
        explicit Gate(FakeInputSink& sink) : sink_(&sink) {}
        Gate(Gate&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
        Gate(const Gate&) = delete;
        Gate& operator=(const Gate&) = delete;
        Gate& operator=(Gate&&) = delete;
        ~Gate() { open(); }
        void open() {
            if (sink_ != nullptr)
                std::exchange(sink_, nullptr)->openGate();
        }

      private:
        FakeInputSink* sink_;
    };

    Gate closeGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
        return Gate(*this);
    }
    // Returns for the next inject() calls, in order; once used up, inject() returns the batch size again.
    void setResults(std::deque<uint64_t> results) {
        std::lock_guard lock(mutex_);
        results_ = std::move(results);
    }
    // Notices the next takeNotices() hands out, as if the batches injected so far had raised them.
    void raiseNotices(const std::vector<std::string>& notices) {
        std::lock_guard lock(mutex_);
        notices_.insert(notices_.end(), notices.begin(), notices.end());
    }
    // The next inject() records its call, then throws std::runtime_error.
    void failNextInject() {
        std::lock_guard lock(mutex_);
        failNext_ = true;
    }
    // The next inject() records its call, then throws something that is not a std::exception.
    void failNextInjectOddly() {
        std::lock_guard lock(mutex_);
        failNextOther_ = true;
    }
    // The next takeNotices() throws std::runtime_error before it hands anything out.
    void failNextTakeNotices() {
        std::lock_guard lock(mutex_);
        failNextNotices_ = true;
    }
    // Every releaseHeld() is counted, then throws std::runtime_error.
    void failReleases() {
        std::lock_guard lock(mutex_);
        failRelease_ = true;
    }

    // Waits until inject() was entered `count` times in all (a call blocked at the gate counts).
    bool waitForEntered(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return entered_ >= count; });
    }
    bool waitForCalls(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kTimeout, [&] { return calls_.size() >= count; });
    }

    // Completed inject() calls, in call order.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<InputBatch> batches() const {
        std::lock_guard lock(mutex_);
        std::vector<InputBatch> result;
        for (const Call& call : calls_)
            result.push_back(call.batch);
        return result;
    }
    int releaseCount() const {
        std::lock_guard lock(mutex_);
        return releases_;
    }
    // The thread of the last takeNotices() call.
    std::thread::id noticeThread() const {
        std::lock_guard lock(mutex_);
        return noticeThread_;
    }
    std::thread::id releaseThread() const {
        std::lock_guard lock(mutex_);
        return releaseThread_;
    }
    // Completed inject() calls when releaseHeld() was last called.
    size_t callsBeforeRelease() const {
        std::lock_guard lock(mutex_);
        return callsBeforeRelease_;
    }
    // inject() calls that completed after a releaseHeld().
    size_t injectsAfterRelease() const {
        std::lock_guard lock(mutex_);
        return injectsAfterRelease_;
    }

  private:
    void openGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = true;
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_ = true;
    bool failNext_ = false;
    bool failNextOther_ = false;
    bool failNextNotices_ = false;
    bool failRelease_ = false;
    std::deque<uint64_t> results_;
    size_t entered_ = 0;
    std::vector<Call> calls_;
    int releases_ = 0;
    std::thread::id releaseThread_;
    std::vector<std::string> notices_;
    std::thread::id noticeThread_;
    size_t callsBeforeRelease_ = 0;
    size_t injectsAfterRelease_ = 0;
};
