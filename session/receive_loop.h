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

// The number after "<key>": in `data`, found by plain search (the first occurrence anywhere), skipping
// spaces only; `fallback` when the key is missing or no digit follows. Saturates at 4294967295 and returns
// the unsigned value's bits.
int32_t readJsonInt(const uint8_t* data, size_t length, const char* key, int32_t fallback);

inline constexpr size_t kMaxNameBytes = 128;
