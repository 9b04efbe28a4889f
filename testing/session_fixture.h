#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "session/message_type.h"
#include "session/session_loop.h"
#include "testing/fake_input_sink.h"
#include "testing/fake_session_platform.h"
#include "testing/fake_transport.h"

inline constexpr uint8_t kStatus = toByte(MessageType::Status);
inline constexpr uint8_t kFrame = toByte(MessageType::Frame);

// One session over fakes. Actions scheduled with at() run on the loop's thread when the fake clock
// passes their time, and wait until the receive thread has taken what they delivered.
struct Session {
    EventLog log;
    FakeClock clock;
    FakeTransport transport;
    SessionControl control;
    FakeSystemServices system{log};
    FakeClipboard clipboard;
    RecordingHooks hooks{log};
    FakeInputSink sink;
    FakeCapture capture{log, clock};
    FakeTileEncoder jpeg{log};
    FakeIndicator indicator{log};
    FakeScreenGrab gdi{log};
    FakeDisplays displays{log};
    SessionArgs args{"portable", "interactive", true, false, 0};
    std::multimap<int64_t, std::function<void()>> actions;

    void at(int64_t offsetMs, std::function<void()> action) {
        actions.emplace(FakeClock::kStart + offsetMs, std::move(action));
    }
    void deliver(MessageType type, std::string payload = {}) {
        transport.deliver(toByte(type), std::move(payload));
        transport.waitReceiverIdle();
    }
    void run(int seconds) {
        args.timeLimitSeconds = seconds;
        clock.onTick = [this](int64_t now) {
            while (!actions.empty() && actions.begin()->first <= now) {
                auto action = std::move(actions.begin()->second);
                actions.erase(actions.begin());
                action();
            }
        };
        SessionPlatform platform;
        platform.clock = &clock;
        platform.system = &system;
        platform.clipboard = &clipboard;
        platform.hooks = &hooks;
        platform.displays = &displays;
        platform.inputSink = &sink;
        platform.capture = std::make_unique<BorrowedCapture>(capture, log);
        platform.jpeg = std::make_unique<BorrowedTileEncoder>(jpeg, log);
        platform.h264 = std::make_unique<DestructionLogged<VideoEncoder>>(log, "h264.destroy");
        platform.nv12 = std::make_unique<DestructionLogged<Nv12Converter>>(log, "nv12.destroy");
        platform.gdi = std::make_unique<BorrowedScreenGrab>(gdi, log);
        platform.indicator = std::make_unique<BorrowedIndicator>(indicator, log);
        runSession(transport, control, args, std::move(platform));
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& m : transport.sentOfType(kStatus))
            out.push_back(m.payload);
        return out;
    }
    std::vector<std::string> layouts() const {
        std::vector<std::string> out;
        for (const auto& m : transport.sentOfType(toByte(MessageType::DisplayLayout)))
            out.push_back(m.payload);
        return out;
    }
    // Frame messages whose full-frame flag is set and whose rectangle is the whole frame: primers and
    // whole-frame tiles.
    size_t primers() const {
        size_t n = 0;
        for (const auto& m : transport.sentOfType(kFrame)) {
            const auto* b = reinterpret_cast<const uint8_t*>(m.payload.data());
            n += b[2] == 1 && b[20] == 0 && b[21] == 0 && b[22] == 0 && b[23] == 0 && b[24] == b[4] && b[25] == b[5] &&
                 b[26] == b[6] && b[27] == b[7];
        }
        return n;
    }
    // Frame numbers of the Frame messages sent, in order.
    std::vector<uint32_t> frameNumbers() const {
        std::vector<uint32_t> out;
        for (const auto& m : transport.sentOfType(kFrame)) {
            const auto* b = reinterpret_cast<const uint8_t*>(m.payload.data());
            out.push_back(uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11]);
        }
        return out;
    }
};
