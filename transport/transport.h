#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tova {

// A connection to the support server that carries whole messages: one type byte followed by an opaque
// payload. Every operation that can fail returns false and replaces `error` with its own text; success
// leaves `error` alone.
//
// Threads: any thread may send (sends are serialised so each message leaves whole); one thread at a time
// receives; close() may be called from any thread at any moment, also while another thread is blocked
// in receive() or inside a send.
class Transport {
  public:
    virtual ~Transport() = default;

    [[nodiscard]] virtual bool send(uint8_t type, const std::string& payload, std::string& error) = 0;
    [[nodiscard]] virtual bool sendBytes(uint8_t type, const uint8_t* data, size_t length, std::string& error) = 0;

    // Blocks until one whole message has arrived (true), the peer closed or the transport was closed
    // (false, `closed` set, `error` untouched), or an error occurred (false, `error` set). `payload`
    // keeps its storage from call to call.
    [[nodiscard]] virtual bool receive(uint8_t& type,
                                       std::vector<uint8_t>& payload,
                                       bool& closed,
                                       std::string& error) = 0;

    // Idempotent. From the moment it is called isOpen() is false and sends fail with "not connected".
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Sends `length` bytes as they are as one message: message[0] is the type byte, the rest the payload.
    // For a sender that builds the whole message itself, so the payload is not copied again to put the
    // type byte in front. Fails with "not connected", "empty message" (no type byte) or "message too
    // large" (a payload over kMaxSendPayload), like sendBytes otherwise.
    [[nodiscard]] virtual bool sendMessage(const uint8_t* message, size_t length, std::string& error) = 0;
};

// Largest payload the agent sends, and the largest it accepts.
inline constexpr size_t kMaxSendPayload = 0xFFFFFF;
inline constexpr size_t kMaxReceivePayload = 0x1000000;

}  // namespace tova
