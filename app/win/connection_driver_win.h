#pragma once

#include "session/session_control.h"
#include "transport/win/ws_transport.h"

class SupportWindow;

// The network thread's argument block; the thread owns it and frees it when the driver returns.
struct DriverArgs {
    tova::WsTransport* transport;
    SessionControl* control;
    SupportWindow* window;
};

// Body of the network thread: connects to the support server built into the agent, announces the
// computer, initialises COM for the multithreaded apartment and runs the session.
void ConnectionDriver(DriverArgs* args);
