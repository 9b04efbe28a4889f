#pragma once

#include <functional>
#include <string>

// How the support window acts on the connection. Called on the main thread from the window procedure.
struct UiCallbacks {
    std::function<void()> onNewCode;
    std::function<void()> onDisconnect;
    std::function<void(const std::string& text)> onSendChat;  // UTF-8
    std::function<void()> onSendFile;                         // "Send a file..." in a session; may be empty
};
