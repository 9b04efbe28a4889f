#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "session/message_type.h"
#include "session/session_control.h"
#include "session/status.h"
#include "transport/transport.h"

struct SessionArgs {
    std::string buildLabel;    // opens the summary line
    std::string desktopLabel;  // the desktop's name in diagnostics
    bool comInitialized = false;
    int timeLimitSeconds = 0;  // 0 or less: no limit
    // Called once on the loop's thread when the session is over (transport closed, receive and input threads
    // ended, COM released), before the loop waits for the indicator, whose disconnected notice stays up for
    // its own time: the user is told at once that the session ended. May be empty.
    std::function<void()> onSessionOver;
};

// What is counted about the pictures sent in one session.
struct StreamCounters {
    uint32_t frameNumber = 0;  // one per captured frame with content and per primer; stamped on every Frame
    int64_t tilesSent = 0;     // Frame messages sent: tiles, primers and H.264 samples
    int64_t bytesSent = 0;     // encoded bytes of tiles and samples (headers and primers not counted)
};

// What the steps of a session share: the connection, the state shared with the receive thread, the clock,
// and the session's arguments and counters.
// Owned by the session loop and lent to its collaborators for the session's life; used on the loop's thread
// only (the control's atomics excepted).
struct SessionContext {
    tova::Transport& transport;
    SessionControl& control;
    Clock& clock;
    const SessionArgs& args;
    StreamCounters counters;

    // Sends one Status object; a failed send is ignored (the session goes on).
    void sendStatus(StatusFormat format, const std::string& message) {
        std::string ignored;
        (void)transport.send(toByte(MessageType::Status), statusJson(format, message), ignored);
    }
};
