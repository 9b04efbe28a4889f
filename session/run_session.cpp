#include "session/run_session.h"

#include <cstdint>
#include <vector>

void runSession(tova::Transport& transport,
                SessionControl& control,
                const std::string& /*buildLabel*/,
                std::string /*desktopLabel*/,
                bool /*comInitialized*/,
                bool /*verbose*/,
                int /*timeLimitSeconds*/) {
    // Until the session engine lands, the session side only keeps the connection served: it reads and
    // drops every message until the connection ends.
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    bool closed = false;
    std::string error;
    while (transport.receive(type, payload, closed, error)) {
    }
    control.receiveEnded = true;
    transport.close();
}
