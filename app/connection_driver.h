#pragma once

#include <functional>
#include <string>

#include "transport/transport.h"
#include "ui/status_poster.h"

// The platform steps the connection driver runs, in the order it runs them. The Windows driver binds
// them to WsTransport::connect, buildAnnounce, CoInitializeEx and runSession (app/win/connection_driver_win.h).
struct ConnectionSteps {
    std::function<bool(std::string& error)> connect;
    std::function<std::string()> buildAnnounce;
    std::function<bool()> initializeCom;
    // Calls `sessionOver` once the session is over, before it waits for what outlives the session (the
    // indicator's disconnected notice), and returns after that.
    std::function<void(bool comInitialized, const std::function<void()>& sessionOver)> runSession;
};

// The network thread's one connection: connect, announce, serve the session, and tell the user in the
// status line how it ended (the final text as soon as the session is over, not when the session side has
// returned). Never retries. Runs on the network thread; `window` is posted to only.
void driveConnection(tova::Transport& transport, StatusPoster& window, const ConnectionSteps& steps);

std::string connectFailedText(const std::string& error);
std::string announceFailedText(const std::string& error);
inline constexpr char kSessionEndedText[] = "Disconnected from TOVA Remote Support. Close this window to exit.";
// Shown by the entry point when the network thread cannot be started, so the driver never runs.
inline constexpr char kConnectionNotStartedText[] =
    "TOVA Remote Support could not start its connection. Close this window and run the tool again.";
