#include "session/message_type.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "input/input_injector.h"
#include "session/receive_loop.h"
#include "testing/capturing_log.h"
#include "testing/fake_input_sink.h"
#include "testing/fake_transport.h"

namespace {

// One batch of one record: valid for InputEvents, and non-empty text for every message that takes text.
const std::string kPayload = std::string("\x00\x01\x01", 3) + std::string(15, '\0');

// What receiving one message of `type` changed, as short words in a fixed order. A Chat "after" follows it:
// a message that ends the reading keeps that one from arriving.
std::string effectOf(uint8_t type) {
    FakeTransport transport;
    SessionControl control;
    FakeInputSink sink;
    InputInjector injector(&sink);
    std::string error;
    EXPECT_TRUE(injector.start(error)) << error;
    std::vector<std::string> codes, chats, names;
    control.onSupportCode = [&](const std::string& s) { codes.push_back(s); };
    control.onTechnicianChat = [&](const std::string& s) { chats.push_back(s); };
    control.onTechnicianJoined = [&](const std::string& s) { names.push_back(s); };
    control.streaming = true;  // so that a stop shows
    control.settingsChanged = false;
    transport.deliver(type, kPayload);
    transport.deliver(toByte(MessageType::Chat), "after");
    transport.close();  // what was delivered is still read, then the loop ends
    CapturingLog logged(LogLevel::Normal);
    receiveLoop(transport, control, injector);
    const std::string out = logged.text();
    injector.stop();

    std::vector<std::string> effects;
    const auto note = [&](bool happened, const char* word) {
        if (happened)
            effects.push_back(word);
    };
    note(control.keyFrameRequested && control.primePending && control.pointerResendRequested, "start");
    note(!control.streaming, "stop");
    note(control.settingsChanged, "settings");
    note(control.displaySwitchRequested, "display");
    note(!sink.batches().empty(), "input");
    note(control.clipboardSetPending && control.pendingClipboard == kPayload, "clipboard-set");
    note(control.pingPending, "ping");
    note(chats.empty() || chats.back() != "after", "end");
    note(control.clipboardGetRequested, "clipboard-get");
    note(control.indicatorRequested, "indicator");
    note(!names.empty() && control.technicianName == kPayload, "technician");
    note(!out.empty(), "logged");
    note(codes == std::vector<std::string>{kPayload}, "code");
    note(chats.size() == 2 && chats[0] == kPayload, "chat");
    std::string joined;
    for (const std::string& e : effects)
        joined += (joined.empty() ? "" : " ") + e;
    return joined;
}

// Every type byte, read by the receive loop: the codes the agent acts on and what each does; any other code
// (unused, or one the agent only sends) is read and dropped with no effect at all.
TEST(MessageType, EveryCodeHasTheHandlingOfItsRow) {
    struct Row {
        uint8_t code;
        MessageType type;
        const char* effect;
    };
    const Row rows[] = {
        {20, MessageType::StartStream, "start indicator"},
        {21, MessageType::StopStream, "stop"},
        {22, MessageType::StreamSettings, "settings"},
        {23, MessageType::SelectDisplay, "display"},
        {24, MessageType::InputEvents, "input"},
        {25, MessageType::ClipboardSet, "clipboard-set"},
        {26, MessageType::Ping, "ping"},
        {27, MessageType::EndSession, "end"},
        {28, MessageType::ClipboardGet, "clipboard-get"},
        {29, MessageType::TechnicianJoined, "indicator technician"},
        {30, MessageType::ConsentRequest, "logged"},
        {41, MessageType::SupportCode, "code"},
        {42, MessageType::Chat, "chat"},
    };
    std::map<int, const Row*> handled;
    for (const Row& row : rows) {
        EXPECT_EQ(toByte(row.type), row.code);
        handled[row.code] = &row;
    }
    for (int code = 0; code < 256; ++code) {
        const auto row = handled.find(code);
        const bool acts = row != handled.end();
        SCOPED_TRACE(code);
        EXPECT_EQ(isHandledInbound(static_cast<uint8_t>(code)), acts);
        EXPECT_EQ(effectOf(static_cast<uint8_t>(code)), acts ? row->second->effect : "");
    }
}

TEST(MessageType, OutboundOnlyCodesAreDiscarded) {
    for (MessageType t : {MessageType::Announce, MessageType::DisplayLayout, MessageType::Frame, MessageType::Status,
                          MessageType::ClipboardText, MessageType::Pong, MessageType::PointerPosition,
                          MessageType::PointerShape, MessageType::NewCodeRequest})
        EXPECT_FALSE(isHandledInbound(toByte(t))) << int(toByte(t));
}

}  // namespace
