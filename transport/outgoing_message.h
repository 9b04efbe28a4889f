#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tova {

// Whether a whole message of `length` bytes, type byte included, may be sent: it needs the type byte and
// at most kMaxSendPayload bytes after it. On failure replaces `error` with "empty message" or "message too
// large".
[[nodiscard]] bool checkOutgoingMessage(size_t length, std::string& error);

// The message for a payload the sender does not own: `type`, then the `length` payload bytes, in one new
// buffer of length + 1 bytes. This is the payload's one copy on the way to the socket.
std::unique_ptr<uint8_t[]> prefixTypeByte(uint8_t type, const uint8_t* data, size_t length);

}  // namespace tova
