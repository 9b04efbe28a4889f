#include "session/receive_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "input/input_injector.h"
#include "session/message_type.h"
#include "testing/capturing_log.h"
#include "testing/fake_input_sink.h"
#include "testing/fake_transport.h"

namespace {

// Drives receiveLoop on its own thread over a fake transport, like the session does.
struct ReceiveHarness {
    FakeTransport transport;
    SessionControl control;
    FakeInputSink sink;
    InputInjector injector{&sink};
    std::vector<std::string> codes, chats, names;
    std::vector<std::pair<uint8_t, std::string>> files;
    std::thread thread;

    ReceiveHarness() {
        control.onSupportCode = [this](const std::string& s) { codes.push_back(s); };
        control.onTechnicianChat = [this](const std::string& s) { chats.push_back(s); };
        control.onTechnicianJoined = [this](const std::string& s) { names.push_back(s); };
        control.onFileMessage = [this](uint8_t type, std::vector<uint8_t>&& p) {
            files.emplace_back(type, std::string(p.begin(), p.end()));
        };
        std::string error;
        EXPECT_TRUE(injector.start(error)) << error;
        thread = std::thread([this] { receiveLoop(transport, control, injector); });
    }
    ~ReceiveHarness() {
        transport.close();
        thread.join();
    }
    void deliver(MessageType type, std::string payload = {}) {
        transport.deliver(toByte(type), std::move(payload));
        transport.waitReceiverIdle();
    }
};

std::string inputPayload(uint8_t kind) {
    std::string p = {0, 1};
    std::string record(16, '\0');
    record[0] = static_cast<char>(kind);
    return p + record;
}

TEST(ReceiveLoop, TypeTable) {
    struct Case {
        const char* name;
        MessageType type;
        std::string payload;
        std::function<void(ReceiveHarness&)> check;
        // Runs before the message arrives: a flag the message must set starts cleared.
        std::function<void(SessionControl&)> before = [](SessionControl&) {};
    };
    const Case cases[] = {
        {"StartStream with defaults", MessageType::StartStream, "{}",
         [](ReceiveHarness& h) {
             EXPECT_TRUE(h.control.streaming);
             EXPECT_TRUE(h.control.indicatorRequested);
             EXPECT_TRUE(h.control.primePending);
             EXPECT_TRUE(h.control.keyFrameRequested);
             EXPECT_FALSE(h.control.displaySwitchRequested);
             EXPECT_EQ(h.control.quality, 75u);
             EXPECT_EQ(h.control.monitorId, 0u);
             EXPECT_EQ(h.control.codec, 2u);
             EXPECT_EQ(h.control.maxFps, 30u);
         }},
        {"StartStream settings", MessageType::StartStream, R"({"quality":80,"monitorId":1,"codec":3,"maxFps":0})",
         [](ReceiveHarness& h) {
             EXPECT_EQ(h.control.quality, 80u);
             EXPECT_EQ(h.control.monitorId, 1u);
             EXPECT_EQ(h.control.codec, 3u);
             EXPECT_EQ(h.control.maxFps, 0u);
             EXPECT_FALSE(h.control.displaySwitchRequested);
         }},
        {"StreamSettings", MessageType::StreamSettings, R"({"quality":40,"maxFps":12})",
         [](ReceiveHarness& h) {
             EXPECT_EQ(h.control.quality, 40u);
             EXPECT_EQ(h.control.maxFps, 12u);
             EXPECT_TRUE(h.control.settingsChanged);
             EXPECT_FALSE(h.control.streaming);
         },
         [](SessionControl& c) { c.settingsChanged = false; }},
        {"SelectDisplay", MessageType::SelectDisplay, R"({"monitorId":2})",
         [](ReceiveHarness& h) {
             EXPECT_EQ(h.control.monitorId, 2u);
             EXPECT_TRUE(h.control.displaySwitchRequested);
         }},
        {"Ping with a payload", MessageType::Ping, "ignored",
         [](ReceiveHarness& h) { EXPECT_TRUE(h.control.pingPending); }},
        {"ClipboardGet", MessageType::ClipboardGet, "x",
         [](ReceiveHarness& h) { EXPECT_TRUE(h.control.clipboardGetRequested); }},
        {"ClipboardSet", MessageType::ClipboardSet, "text",
         [](ReceiveHarness& h) {
             EXPECT_TRUE(h.control.clipboardSetPending);
             EXPECT_EQ(h.control.pendingClipboard, "text");
         }},
        {"ClipboardSet at the limit", MessageType::ClipboardSet, std::string(131072, 'c'),
         [](ReceiveHarness& h) { EXPECT_EQ(h.control.pendingClipboard.size(), 131072u); }},
        {"ClipboardSet over the limit", MessageType::ClipboardSet, std::string(131073, 'c'),
         [](ReceiveHarness& h) { EXPECT_FALSE(h.control.clipboardSetPending); }},
        {"ClipboardSet empty", MessageType::ClipboardSet, "",
         [](ReceiveHarness& h) { EXPECT_FALSE(h.control.clipboardSetPending); }},
        {"TechnicianJoined cut to 128 bytes", MessageType::TechnicianJoined, std::string(200, 'n'),
         [](ReceiveHarness& h) {
             EXPECT_EQ(h.control.technicianName, std::string(128, 'n'));
             EXPECT_TRUE(h.control.indicatorRequested);
             EXPECT_EQ(h.names, (std::vector<std::string>{std::string(128, 'n')}));
         }},
        {"SupportCode", MessageType::SupportCode, "123456789",
         [](ReceiveHarness& h) { EXPECT_EQ(h.codes, (std::vector<std::string>{"123456789"})); }},
        {"Chat", MessageType::Chat, "hi\nthere",
         [](ReceiveHarness& h) { EXPECT_EQ(h.chats, (std::vector<std::string>{"hi\nthere"})); }},
        {"InputEvents", MessageType::InputEvents, inputPayload(1),
         [](ReceiveHarness& h) {
             h.injector.stop();
             EXPECT_EQ(h.sink.batches().size(), 1u);
         }},
        {"InputEvents rejected", MessageType::InputEvents, std::string("\x00\x00", 2),
         [](ReceiveHarness& h) {
             h.injector.stop();
             EXPECT_EQ(h.sink.batches().size(), 0u);
         }},
        {"StopStream", MessageType::StopStream, "", [](ReceiveHarness& h) { EXPECT_FALSE(h.control.streaming); },
         [](SessionControl& c) { c.streaming = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        c.before(h.control);
        h.deliver(c.type, c.payload);
        c.check(h);
        EXPECT_FALSE(h.control.receiveEnded);
        EXPECT_TRUE(h.transport.sent().empty()) << "the receive thread never sends";
    }
}

TEST(ReceiveLoop, UnknownAndOutboundCodesAreDiscarded) {
    ReceiveHarness h;
    for (uint8_t type : {0, 3, 5, 19, 31, 35, 40, 43, 255})
        h.transport.deliver(type, "{\"quality\":1}");
    h.transport.waitReceiverIdle();
    EXPECT_EQ(h.control.quality, 75u);
    EXPECT_FALSE(h.control.receiveEnded);
}

TEST(ReceiveLoop, FileMessagesGoWholeToTheTransferHookAndNothingElse) {
    ReceiveHarness h;
    for (MessageType type : {MessageType::FileOffer, MessageType::FileChunk, MessageType::FileEnd,
                             MessageType::FileCancel, MessageType::FileAck})
        h.deliver(type, std::string("{\"quality\":1}\0x", 15));
    h.deliver(MessageType::FileChunk);
    ASSERT_EQ(h.files.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(h.files[i].first, 44 + i);
        EXPECT_EQ(h.files[i].second, std::string("{\"quality\":1}\0x", 15));
    }
    EXPECT_EQ(h.files[5].second, "");
    EXPECT_EQ(h.control.quality, 75u);
    EXPECT_TRUE(h.transport.sent().empty());
}

TEST(ReceiveLoop, LaterClipboardSetReplacesAPendingOne) {
    ReceiveHarness h;
    h.deliver(MessageType::ClipboardSet, "first");
    h.deliver(MessageType::ClipboardSet, "second");
    EXPECT_EQ(h.control.pendingClipboard, "second");
}

TEST(ReceiveLoop, CallbacksMayBeEmpty) {
    ReceiveHarness h;
    h.control.onSupportCode = nullptr;
    h.control.onTechnicianChat = nullptr;
    h.control.onTechnicianJoined = nullptr;
    h.deliver(MessageType::SupportCode, "1");
    h.deliver(MessageType::Chat, "2");
    h.deliver(MessageType::TechnicianJoined, "3");
    EXPECT_EQ(h.control.technicianName, "3");
}

TEST(ReceiveLoop, ConsentRequestIsLoggedOnly) {
    CapturingLog logged(LogLevel::Normal);
    {
        ReceiveHarness h;
        h.deliver(MessageType::ConsentRequest, "");
        h.deliver(MessageType::ConsentRequest, std::string(130, 'z'));
        EXPECT_TRUE(h.transport.sent().empty());
    }
    EXPECT_EQ(logged.text(),
              "consent: request received for <unnamed>\nconsent: request received for " + std::string(128, 'z') + "\n");
}

TEST(ReceiveLoop, EndSessionEndsReadingAtOnce) {
    FakeTransport transport;
    SessionControl control;
    FakeInputSink sink;
    InputInjector injector(&sink);
    transport.deliver(toByte(MessageType::EndSession));
    transport.deliver(toByte(MessageType::Ping));
    receiveLoop(transport, control, injector);
    EXPECT_TRUE(control.receiveEnded);
    EXPECT_FALSE(control.pingPending) << "nothing after EndSession is read";
}

TEST(ReceiveLoop, ReceiveFailureEndsTheThread) {
    FakeTransport transport;
    SessionControl control;
    InputInjector injector(nullptr);
    transport.deliverError("empty message");
    receiveLoop(transport, control, injector);
    EXPECT_TRUE(control.receiveEnded);
}

}  // namespace

// The session loop reads the flags while the receive thread stores them: a loop that sees a flag raised
// must also see what the message set before it. An observer on a third thread plays the loop, one message a
// round; in the TSan build schedulingPoint() widens the window between the stores.
TEST(ReceiveLoop, ALoopThatSeesAFlagAlsoSeesItsSettings) {
    struct Case {
        MessageType type;
        const char* payload;
        std::atomic<bool> SessionControl::*flag;
        std::atomic<uint32_t> SessionControl::*setting;
        uint32_t value;
    };
    const Case cases[] = {
        {MessageType::StartStream, R"({"quality":33})", &SessionControl::streaming, &SessionControl::quality, 33},
        {MessageType::StartStream, R"({"maxFps":7})", &SessionControl::streaming, &SessionControl::maxFps, 7},
        {MessageType::StreamSettings, R"({"quality":44})", &SessionControl::settingsChanged, &SessionControl::quality,
         44},
        {MessageType::SelectDisplay, R"({"monitorId":5})", &SessionControl::displaySwitchRequested,
         &SessionControl::monitorId, 5},
    };
    for (int round = 0; round < 80; ++round) {
        const Case& c = cases[round % 4];
        ReceiveHarness h;
        h.control.*c.flag = false;
        std::atomic<bool> done{false};
        bool seen = false;
        uint32_t value = 0;
        std::thread observer([&] {
            // One pass more after `done`: by then the message has had its effect.
            for (bool last = false; !last && !seen;) {
                last = done;
                if (h.control.*c.flag) {
                    seen = true;
                    value = h.control.*c.setting;
                }
                std::this_thread::yield();
            }
        });
        h.deliver(c.type, c.payload);
        done = true;
        observer.join();
        ASSERT_TRUE(seen) << "round " << round;
        ASSERT_EQ(value, c.value) << "round " << round << ": the flag was seen before the setting (" << c.payload
                                  << ")";
    }
}
