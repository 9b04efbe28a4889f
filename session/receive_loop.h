#pragma once

#include <cstddef>
#include <cstdint>

#include "clipboard/clipboard_rules.h"
#include "session/session_control.h"
#include "transport/transport.h"

class InputInjector;

// Body of the receive thread: the only reader of `transport` during a session. Turns each inbound message
// into `control` state, posts input batches to `injector` and calls the window callbacks; returns, setting
// `receiveEnded`, when receiving fails (the transport closed, the peer closed, a bad message) or on
// EndSession.
void receiveLoop(tova::Transport& transport, SessionControl& control, InputInjector& injector);

inline constexpr size_t kMaxNameBytes = 128;
