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
#include "testing/frame_header_view.h"

inline constexpr uint8_t kStatus = toByte(MessageType::Status);
inline constexpr uint8_t kFrame = toByte(MessageType::Frame);

// One session over fakes, which the test reads after the session. Actions scheduled with at() run on the
// loop's thread when the fake clock passes their time, and wait until the receive thread has taken what they
// delivered.
struct Session {
    EventLog log;
    FakeClock clock;
    FakeTransport transport;
    SessionControl control;
    FakeSystemServices system{log};
    FakeClipboard clipboard;
    FakeInputSink inputSink;
    FakeCapture capture{log, clock};
    FakeTileEncoder jpeg{log, &clock};
    FakeVideoEncoder h264{log};
    FakeNv12Converter nv12{log};
    FakeIndicator indicator{log};
    FakePrimerGrab primerGrab{log};
    FakeDisplays displays{log};
    TileWorkers tileWorkers;  // none: the loop encodes every tile itself
    SessionArgs args{"portable", "interactive", true, 0, {}};
    std::multimap<int64_t, std::function<void()>> actions;

    void at(int64_t offsetMs, std::function<void()> action) {
        actions.emplace(FakeClock::kStart + offsetMs, std::move(action));
    }
    void deliver(MessageType type, std::string payload = {}) {
        transport.deliver(toByte(type), std::move(payload));
        transport.waitReceiverIdle();
    }
    SessionPlatform platform() { return lendSessionPlatform(*this); }
    void run(int seconds) { run(seconds, platform()); }
    void run(int seconds, const SessionPlatform& platform) {
        args.timeLimitSeconds = seconds;
        clock.onTick = [this](int64_t now) {
            while (!actions.empty() && actions.begin()->first <= now) {
                auto action = std::move(actions.begin()->second);
                actions.erase(actions.begin());
                action();
            }
        };
        runSession(transport, control, args, platform);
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
            const FrameHeaderView h(m.payload);
            n += h.flag() == 1 && h.x() == 0 && h.y() == 0 && h.width() == h.frameWidth() &&
                 h.height() == h.frameHeight();
        }
        return n;
    }
    // Frame numbers of the Frame messages sent, in order.
    std::vector<uint32_t> frameNumbers() const {
        std::vector<uint32_t> out;
        for (const auto& m : transport.sentOfType(kFrame))
            out.push_back(FrameHeaderView(m.payload).frameNumber());
        return out;
    }
};
