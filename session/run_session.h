#pragma once

#include <functional>
#include <string>

#include "session/session_control.h"
#include "transport/transport.h"

// Serves one session on the open `transport` with the Windows implementations of capture, encoders,
// input, clipboard and indicator, and returns when the session side has finished; the transport is closed
// then. Runs on the network thread. When `comInitialized`, COM is uninitialised on this thread before the
// return. Logs its diagnostics (most at the verbose level). `onSessionOver` (may be empty)
// is called on this thread as soon as the session is over, before the wait for the indicator's thread.
void runSession(tova::Transport& transport,
                SessionControl& control,
                const std::string& buildLabel,
                std::string desktopLabel,
                bool comInitialized,
                int timeLimitSeconds,
                std::function<void()> onSessionOver = {});
