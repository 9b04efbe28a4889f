#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/clock.h"

// What the indicator thread does with its panel after one turn of its loop.
enum class PanelStep {
    Keep,         // nothing to do
    Create,       // a display is running but there is no panel: create it (again)
    Hide,         // the display's 15 s are over: destroy the panel if there is one
    HideAndStop,  // the disconnected notice's 15 s are over: destroy the panel and end the thread
};

// The state the session loop and the indicator thread share, and the timing of the panel's displays.
// Every display lasts kDisplayMs from the moment in shownSince; a display that ends while the indicator
// is marked disconnected ends the indicator thread as well.
//
// Session loop's thread: restart, prepare, disconnect, requestStop, everShown.
// Indicator thread: stopRequested, requestStop, panelCreated, nextStep, text.
// Both sides only touch atomics and the label under its mutex; nothing blocks.
class IndicatorSchedule {
  public:
    static constexpr uint64_t kDisplayMs = 15000;

    // `clock` times the displays; it is read from both threads and is borrowed. Its readings must never be
    // 0, which means "no display running" (a clock counting from boot never reads 0).
    explicit IndicatorSchedule(Clock& clock) : clock_(clock) {}

    // Before the indicator thread is started: keeps the label, clears disconnected and stopRequested, and
    // leaves no display running (the first panel creation starts it).
    void prepare(const std::string& technicianName);
    // While the thread runs: keeps the label, clears disconnected and starts a fresh display now.
    void restart(const std::string& technicianName);
    // Starts the disconnected notice's display now.
    void disconnect();
    void requestStop() { stopRequested_ = true; }

    bool stopRequested() const { return stopRequested_; }
    // A panel was created: the indicator has been shown; a display starts now unless one is running.
    void panelCreated();
    // One turn's decision, from the time now and whether a panel exists. HideAndStop has already set
    // stopRequested.
    [[nodiscard]] PanelStep nextStep(bool panelExists);

    // The panel's text (UTF-8) for the current state and label.
    std::string text() const;
    bool disconnected() const { return disconnected_ == 1; }
    uint64_t shownSince() const { return shownSince_; }
    bool everShown() const { return everShown_; }

  private:
    void storeLabel(const std::string& technicianName);

    uint64_t ticks() { return static_cast<uint64_t>(clock_.nowMs()); }

    Clock& clock_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<uint32_t> disconnected_{0};
    std::atomic<uint64_t> shownSince_{0};
    std::atomic<bool> everShown_{false};
    mutable std::mutex mutex_;
    std::string label_;
};
