#include "input/input_injector.h"

#include <exception>
#include <utility>

#include "base/log_line.h"
#include "base/scheduling_point.h"
#include "base/thread_entry.h"

namespace {

// Logs the exception being handled, which a sink call threw: "input: <what happened>: <its text>". Called
// only from a catch block.
void logSwallowed(const char* happened) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        logLine("input: %s: %s\n", happened, e.what());
    } catch (...) {
        logLine("input: %s: unknown exception\n", happened);
    }
}

}  // namespace

InputInjector::InputInjector(InputSink* sink) : sink_(sink) {}

InputInjector::~InputInjector() {
    stop();
}

bool InputInjector::start(std::string& error) {
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return true;
    }
    if (sink_ == nullptr) {
        error = "could not start the input thread: input injection is not available";
        return false;
    }
    try {
        thread_ = std::thread([this] {
            runThreadBody(
                "input", [this] { run(); }, [this] { abandon(); });
        });
    } catch (const std::exception& e) {
        error = std::string("could not start the input thread: ") + e.what();
        return false;
    }
    std::lock_guard lock(mutex_);
    running_ = true;
    return true;
}

void InputInjector::post(InputBatch&& batch) {
    if (batch.empty())
        return;
    schedulingPoint();
    {
        std::lock_guard lock(mutex_);
        if (!running_ || stopRequested_)
            return;
        queue_.push_back(std::move(batch));
    }
    schedulingPoint();
    // Notifying after the unlock spares the woken thread from blocking at once on the mutex we hold.
    wakeup_.notify_one();
}

void InputInjector::setTarget(const InputTarget& target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

uint64_t InputInjector::injectedCount() const {
    std::lock_guard lock(mutex_);
    return eventsInjected_;
}

void InputInjector::takeNotices(std::vector<std::string>& out) {
    std::lock_guard lock(mutex_);
    for (std::string& notice : notices_)
        out.push_back(std::move(notice));
    notices_.clear();
}

void InputInjector::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        stopRequested_ = true;
    }
    schedulingPoint();
    wakeup_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    running_ = false;
}

void InputInjector::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wakeup_.wait(lock, [this] { return stopRequested_ || !queue_.empty(); });
        // The queue is checked before the stop flag, so a stop drains what was queued before it.
        if (queue_.empty())
            break;
        InputBatch batch = std::move(queue_.front());
        queue_.pop_front();
        // Copied, not referenced: a setTarget() during the sink call must not reach this batch.
        const InputTarget target = target_;
        lock.unlock();
        schedulingPoint();

        uint64_t accepted = 0;
        std::vector<std::string> notices;
        // An exception escaping a thread function ends the process; one failed batch must not do that
        // nor stall the queue, so it counts as nothing accepted and the thread goes on.
        try {
            accepted = sink_->inject(batch, target);
        } catch (...) {
            logSwallowed("a batch was dropped");
        }
        try {
            sink_->takeNotices(notices);
        } catch (...) {
            logSwallowed("notices were lost");
        }
        batch = InputBatch();  // freed outside the lock, which post() contends for
        schedulingPoint();

        lock.lock();
        eventsInjected_ += accepted;
        for (std::string& notice : notices)
            notices_.push_back(std::move(notice));
    }
    lock.unlock();
    try {
        sink_->releaseHeld();
    } catch (...) {
        logSwallowed("held keys and buttons were not released");
    }
}

void InputInjector::abandon() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;  // posts are refused from now on
        queue_.clear();
    }
    try {
        sink_->releaseHeld();
    } catch (...) {
        logSwallowed("held keys and buttons were not released");
    }
}
