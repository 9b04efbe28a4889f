#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "input/input_records.h"

// An input platform that records every sendInput() call. By default sendInput() accepts every record;
// setResults() scripts (accepted, last error) pairs for the next calls. mapScanToVirtualKey() answers from
// setVirtualKeys() and 0 for anything else, so record tables show which code was looked up. Every member
// is safe from any thread.
class FakeInputPlatform : public InputPlatform {
  public:
    struct Result {
        uint32_t accepted;
        uint32_t error;
    };

    explicit FakeInputPlatform(VirtualScreen screen = {0, 0, 1920, 1080}) : screen_(screen) {}

    uint32_t sendInput(const std::vector<InputRecord>& records) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(records);
        if (results_.empty()) {
            lastError_ = 0;
            return static_cast<uint32_t>(records.size());
        }
        const Result result = results_.front();
        results_.pop_front();
        lastError_ = result.error;
        return result.accepted;
    }
    uint32_t lastError() override {
        std::lock_guard lock(mutex_);
        return lastError_;
    }
    VirtualScreen virtualScreen() override {
        std::lock_guard lock(mutex_);
        ++screenReads_;
        return screen_;
    }
    uint16_t mapScanToVirtualKey(uint16_t scanWithE0Prefix) override {
        std::lock_guard lock(mutex_);
        const auto found = virtualKeys_.find(scanWithE0Prefix);
        return found == virtualKeys_.end() ? 0 : found->second;
    }

    void setScreen(const VirtualScreen& screen) {
        std::lock_guard lock(mutex_);
        screen_ = screen;
    }
    void setResults(std::deque<Result> results) {
        std::lock_guard lock(mutex_);
        results_ = std::move(results);
    }
    void setVirtualKeys(std::map<uint16_t, uint16_t> keys) {
        std::lock_guard lock(mutex_);
        virtualKeys_ = std::move(keys);
    }

    // The records of every sendInput() call, in call order.
    std::vector<std::vector<InputRecord>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int screenReads() const {
        std::lock_guard lock(mutex_);
        return screenReads_;
    }

  private:
    mutable std::mutex mutex_;
    VirtualScreen screen_;
    std::deque<Result> results_;
    std::map<uint16_t, uint16_t> virtualKeys_;
    std::vector<std::vector<InputRecord>> calls_;
    uint32_t lastError_ = 0;
    int screenReads_ = 0;
};
