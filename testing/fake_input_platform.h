#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "input/input_records.h"

// An input platform that records every sendInput() call. By default sendInput() accepts every record;
// setResults() scripts (accepted, last error) pairs for the next calls. mapScanToVirtualKey() answers from
// setVirtualKeys() and 0 for anything else, so record tables show which code was looked up.
//
// Windows: addWindow() places top-level windows on the desktop, the latest on top; windowAt() answers the
// topmost one whose rectangle holds the pixel, and windowUnderPointer() the one set with setPointerWindow().
// foregroundWindow() answers setForegroundWindow() (0 at first). windowReach() answers the window's reach
// (Reachable for windows never added, as for a window that has gone) and counts the questions per window,
// as windowTitle() does. Every member is safe from any thread.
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
    WindowId foregroundWindow() override {
        std::lock_guard lock(mutex_);
        ++foregroundReads_;
        return foreground_;
    }
    WindowId windowAt(int32_t x, int32_t y) override {
        std::lock_guard lock(mutex_);
        pointsAsked_.push_back({x, y});
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
            if (x >= it->left && x < it->right && y >= it->top && y < it->bottom)
                return it->id;
        }
        return 0;
    }
    WindowId windowUnderPointer() override {
        std::lock_guard lock(mutex_);
        ++pointerReads_;
        return pointerWindow_;
    }
    WindowReach windowReach(WindowId window) override {
        std::lock_guard lock(mutex_);
        ++reachQuestions_[window];
        const Window* w = find(window);
        return w ? w->reach : WindowReach::Reachable;
    }
    std::string windowTitle(WindowId window) override {
        std::lock_guard lock(mutex_);
        ++titleQuestions_[window];
        const Window* w = find(window);
        return w ? w->title : std::string();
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
    // A top-level window covering left..right-1 x top..bottom-1, above the ones added before it.
    void addWindow(WindowId id,
                   int32_t left,
                   int32_t top,
                   int32_t right,
                   int32_t bottom,
                   WindowReach reach,
                   std::string title = {}) {
        std::lock_guard lock(mutex_);
        windows_.push_back(Window{id, left, top, right, bottom, reach, std::move(title)});
    }
    void setForegroundWindow(WindowId window) {
        std::lock_guard lock(mutex_);
        foreground_ = window;
    }
    void setPointerWindow(WindowId window) {
        std::lock_guard lock(mutex_);
        pointerWindow_ = window;
    }

    struct Point {
        int32_t x, y;
        friend bool operator==(const Point&, const Point&) = default;
    };
    // The pixels windowAt() was asked about, in order.
    std::vector<Point> pointsAsked() const {
        std::lock_guard lock(mutex_);
        return pointsAsked_;
    }
    int foregroundReads() const {
        std::lock_guard lock(mutex_);
        return foregroundReads_;
    }
    int pointerReads() const {
        std::lock_guard lock(mutex_);
        return pointerReads_;
    }
    // How often windowReach() was asked about each window.
    std::map<WindowId, int> reachQuestions() const {
        std::lock_guard lock(mutex_);
        return reachQuestions_;
    }
    std::map<WindowId, int> titleQuestions() const {
        std::lock_guard lock(mutex_);
        return titleQuestions_;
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
    struct Window {
        WindowId id;
        int32_t left, top, right, bottom;
        WindowReach reach;
        std::string title;
    };
    const Window* find(WindowId id) const {
        for (const Window& w : windows_) {
            if (w.id == id)
                return &w;
        }
        return nullptr;
    }

    mutable std::mutex mutex_;
    VirtualScreen screen_;
    std::deque<Result> results_;
    std::map<uint16_t, uint16_t> virtualKeys_;
    std::vector<std::vector<InputRecord>> calls_;
    uint32_t lastError_ = 0;
    int screenReads_ = 0;
    std::vector<Window> windows_;
    WindowId foreground_ = 0;
    WindowId pointerWindow_ = 0;
    std::vector<Point> pointsAsked_;
    int foregroundReads_ = 0;
    int pointerReads_ = 0;
    std::map<WindowId, int> reachQuestions_;
    std::map<WindowId, int> titleQuestions_;
};
