#pragma once

#include <string>

#include "ui/status_poster.h"

// Everything the network side may change in the support window, beyond the status line. Like postState(),
// each call is safe from any thread, takes UTF-8 text (an unconvertible text shows as empty), never waits for
// the window's thread, and is dropped when the window no longer exists. Posts from one thread are shown in
// the order they were made.
class WindowPoster : public StatusPoster {
  public:
    // The code line shows `code` exactly as given (grouping is the caller's business).
    virtual void postSupportCode(const std::string& code) = 0;
    // The transcript gains the line `sender` + ": " + `text`.
    virtual void postChatLine(const std::string& sender, const std::string& text) = 0;
    // A tray balloon; texts longer than the tray allows are cut. Nothing shows when there is no tray icon.
    virtual void postBalloon(const std::string& title, const std::string& text) = 0;
    // The technician line shows "Technician: " + `name`.
    virtual void postTechnicianName(const std::string& name) = 0;
};
