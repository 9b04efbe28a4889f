#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "indicator/indicator.h"
#include "indicator/indicator_schedule.h"

// The topmost panel in the bottom-right corner of the primary work area that tells the local user a
// technician is connected. It never takes focus or mouse input, stays 15 s each time it is shown, and
// after the disconnected notice's 15 s its thread ends.
//
// The session loop's thread calls every member (and the destructor); the indicator thread owns the panel
// window, its window class and its messages. The session loop touches the window only through
// InvalidateRect and PostMessageW.
class SessionIndicator : public Indicator {
  public:
    // `clock` times the 15-second displays; it is borrowed and must outlive the indicator.
    explicit SessionIndicator(Clock& clock);
    // Ends a running thread within about 250 ms: asks it to stop, closes the panel and joins.
    ~SessionIndicator() override;
    SessionIndicator(const SessionIndicator&) = delete;
    SessionIndicator& operator=(const SessionIndicator&) = delete;

    // Keeps the first 128 bytes of the name. With the thread running, restarts the 15 s display and
    // repaints the panel; otherwise starts the thread, failing with "could not start the indicator thread:
    // <reason>".
    [[nodiscard]] bool start(const std::string& technicianName, std::string& error) override;
    // With the thread running: shows "Remote session disconnected" for 15 s, then the thread ends. Does
    // nothing before start.
    void markDisconnected() override;
    // Joins the thread if there is one, without asking it to stop.
    void waitForExit() override;
    bool everShown() const override { return schedule_.everShown(); }

  private:
    void run();
    void createPanel();
    void destroyPanel();
    void paint(HWND window);
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::thread thread_;
    IndicatorSchedule schedule_;
    // Written only by the indicator thread; read by the session loop to repaint or close the panel.
    std::atomic<HWND> window_{nullptr};
};
