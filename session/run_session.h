#pragma once

#include <string>

#include "session/session_control.h"
#include "transport/transport.h"

// Serves one session on the open `transport` and returns when the session side has finished: the
// transport was closed, the peer closed it, or receiving failed. The transport is closed on return.
// Runs on the network thread. `comInitialized` tells that the caller initialised COM on this thread; the
// caller balances it after the return.
void runSession(tova::Transport& transport,
                SessionControl& control,
                const std::string& buildLabel,
                std::string desktopLabel,
                bool comInitialized,
                bool verbose,
                int timeLimitSeconds);
