#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Turns a hang into a failure: a test of a watched suite that runs longer than the limit (a stop() that
// joins a thread nobody woke, a wait without a bound) ends the test program with the test's name, rather
// than leaving the run to ctest's timeout. The bounded waits of the fakes decide the tests; this only
// catches what they cannot, such as a destructor that never returns.
//
// Register it once per test program, before the tests run:
//     [[maybe_unused]] const bool kWatched = HangWatchdog::watch("InputInjector", std::chrono::seconds(60));
class HangWatchdog : public testing::EmptyTestEventListener {
  public:
    // Watches every suite whose name contains `suiteName` (parameterised suites are named
    // "Instantiation/Suite"). Returns true so that it can initialise a namespace-scope constant.
    static bool watch(std::string suiteName, std::chrono::seconds limit) {
        // gtest owns and deletes its listeners.
        testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog(std::move(suiteName), limit));
        return true;
    }

    void OnTestStart(const testing::TestInfo& info) override {
        if (std::string_view(info.test_suite_name()).find(suiteName_) == std::string_view::npos)
            return;
        std::lock_guard lock(state_->mutex);
        state_->test = std::string(info.test_suite_name()) + "." + info.name();
        state_->deadline = std::chrono::steady_clock::now() + limit_;
        state_->limit = limit_;
        state_->armed = true;
        if (!state_->watching) {
            state_->watching = true;
            // Detached, sharing the state: it may still wait when the program ends.
            std::thread(&HangWatchdog::run, state_).detach();
        }
        state_->changed.notify_all();
    }

    void OnTestEnd(const testing::TestInfo&) override {
        std::lock_guard lock(state_->mutex);
        state_->armed = false;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool watching = false;
        bool armed = false;
        std::string test;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::seconds limit{0};
    };

    HangWatchdog(std::string suiteName, std::chrono::seconds limit)
        : suiteName_(std::move(suiteName)), limit_(limit), state_(std::make_shared<State>()) {}

    static void run(std::shared_ptr<State> state) {
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (!state->armed) {
                state->changed.wait(lock);
                continue;
            }
            state->changed.wait_until(lock, state->deadline);
            if (state->armed && std::chrono::steady_clock::now() >= state->deadline) {
                std::fprintf(stderr, "\n%s is still running after %lld s: something waits without end; aborting\n",
                             state->test.c_str(), static_cast<long long>(state->limit.count()));
                std::fflush(stderr);
                std::abort();
            }
        }
    }

    const std::string suiteName_;
    const std::chrono::seconds limit_;
    // Shared with the watching thread: freed with the listener when no thread started (a run that only lists
    // its tests), else held by the thread to the end of the program.
    const std::shared_ptr<State> state_;
};
