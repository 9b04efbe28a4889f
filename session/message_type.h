#pragma once

#include <cstdint>

// The type byte that opens every message between the agent and the support server.
enum class MessageType : uint8_t {
    // agent to server
    Announce = 1,
    DisplayLayout = 2,
    Frame = 4,
    Status = 5,
    ClipboardText = 6,
    Pong = 7,
    PointerPosition = 8,  // session/pointer_message.h
    PointerShape = 9,
    // server to agent
    StartStream = 20,
    StopStream = 21,
    StreamSettings = 22,
    SelectDisplay = 23,
    InputEvents = 24,
    ClipboardSet = 25,
    Ping = 26,
    EndSession = 27,
    ClipboardGet = 28,
    TechnicianJoined = 29,
    ConsentRequest = 30,
    // the support window's conversation
    NewCodeRequest = 40,  // agent to server
    SupportCode = 41,     // server to agent
    Chat = 42,            // both directions
    // files, both directions: layouts and checks in transfer/file_message.h
    FileOffer = 44,
    FileChunk = 45,
    FileEnd = 46,
    FileCancel = 47,
    FileAck = 48,
};

constexpr uint8_t toByte(MessageType type) {
    return static_cast<uint8_t>(type);
}

// True for the codes the agent acts on when they arrive: 20 to 30, 41 and 42 (the file messages, 44 to 48, go
// to the transfer thread before this is asked). Every other code (unused,
// or one the agent only sends) is read and discarded without a reply or a log line.
bool isHandledInbound(uint8_t type);

// True for the file messages, 44 to 48, which the receive loop hands to the transfer thread.
constexpr bool isFileMessage(uint8_t type) {
    return type >= toByte(MessageType::FileOffer) && type <= toByte(MessageType::FileAck);
}
