#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "encode/stream_defaults.h"
#include "session/frame_codec.h"

// State shared during a session by the receive thread, the session loop and the window callbacks.
// Flags and settings are atomics stored with sequential consistency; the session loop takes a one-shot
// flag with exchange(false). The two strings are held under their mutex only to copy or swap them.
struct SessionControl {
    std::atomic<bool> streaming{false};
    std::atomic<bool> receiveEnded{false};
    std::atomic<bool> pingPending{false};
    std::atomic<uint32_t> quality{kDefaultQuality};
    std::atomic<uint32_t> monitorId{0};
    std::atomic<uint32_t> codec{codecNumber(FrameCodec::Jpeg)};
    std::atomic<uint32_t> maxFps{kDefaultMaxFps};
    std::atomic<bool> primePending{false};
    std::atomic<bool> displaySwitchRequested{false};
    std::mutex controlLock;
    std::string technicianName;  // guarded by controlLock
    std::atomic<bool> indicatorRequested{false};
    std::atomic<bool> settingsChanged{true};
    // Raised on every StartStream: a viewer that starts (again) needs a key frame to decode from, so a running
    // H.264 encoder is asked for one on its next frame.
    std::atomic<bool> keyFrameRequested{false};
    // Raised on every StartStream: the viewer may be a new one, so the pointer's shape and position go again.
    std::atomic<bool> pointerResendRequested{false};
    std::atomic<bool> clipboardGetRequested{false};
    std::atomic<bool> clipboardSetPending{false};
    std::mutex clipboardLock;
    std::string pendingClipboard;  // guarded by clipboardLock

    // Called on the receive thread with UTF-8 bytes; an empty callback is skipped.
    std::function<void(const std::string& code)> onSupportCode;
    std::function<void(const std::string& text)> onTechnicianChat;
    std::function<void(const std::string& name)> onTechnicianJoined;
    // Called on the receive thread with each file message (MessageType 44 to 48), whose payload it may keep; it
    // must only queue it (the transfer thread writes). Empty: file messages are dropped.
    std::function<void(uint8_t type, std::vector<uint8_t>&& payload)> onFileMessage;
};
