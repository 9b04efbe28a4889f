#include "session/receive_loop.h"

#include <gtest/gtest.h>

#include <string>

#include "input/input_injector.h"
#include "session/message_type.h"
#include "testing/fake_transport.h"

// The settings each message stores, for each kind of value a member may have: missing (its default), zero,
// the largest, and past the largest (saturated).

namespace {

struct Settings {
    uint32_t quality, monitorId, codec, maxFps;
    bool operator==(const Settings&) const = default;
};

// Reads one message into a control whose settings all start at 9, so that a default shows.
Settings afterMessage(MessageType type, const std::string& payload) {
    FakeTransport transport;
    SessionControl control;
    control.quality = 9;
    control.monitorId = 9;
    control.codec = 9;
    control.maxFps = 9;
    InputInjector injector(nullptr);
    transport.deliver(toByte(type), payload);
    transport.close();  // the message is still read, then the loop ends
    receiveLoop(transport, control, injector);
    return {control.quality, control.monitorId, control.codec, control.maxFps};
}

TEST(ReceiveLoopSettings, EachMessageStoresItsMembersAndTheDefaultsOfThoseMissing) {
    struct Case {
        MessageType type;
        std::string payload;
        Settings expected;  // {quality, monitorId, codec, maxFps}
    };
    const Case cases[] = {
        {MessageType::StartStream, "{}", {75, 0, 2, 30}},
        {MessageType::StartStream, "", {75, 0, 2, 30}},
        {MessageType::StartStream, R"({"quality":0,"monitorId":0,"codec":0,"maxFps":0})", {0, 0, 0, 0}},
        {MessageType::StartStream, R"({"codec":3,"monitorId":4294967295})", {75, 4294967295u, 3, 30}},
        {MessageType::StartStream, R"({"maxFps":4294967296})", {75, 0, 2, 4294967295u}},
        {MessageType::StreamSettings, "{}", {75, 9, 9, 30}},
        {MessageType::StreamSettings, R"({"quality":0,"maxFps":0,"codec":3,"monitorId":1})", {0, 9, 9, 0}},
        {MessageType::StreamSettings, R"({"maxFps":120})", {75, 9, 9, 120}},
        {MessageType::SelectDisplay, "{}", {9, 0, 9, 9}},
        {MessageType::SelectDisplay, R"({"monitorId":3,"quality":1,"codec":3,"maxFps":1})", {9, 3, 9, 9}},
    };
    for (const Case& c : cases) {
        const Settings got = afterMessage(c.type, c.payload);
        EXPECT_EQ(got, c.expected) << int(toByte(c.type)) << " " << c.payload << ": got {" << got.quality << ", "
                                   << got.monitorId << ", " << got.codec << ", " << got.maxFps << "}";
    }
}

}  // namespace
