#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tova {

// The buffer types a WebSocket receive reports, with the platform's values.
enum class WsBufferType : uint32_t {
    BinaryMessage = 0,
    BinaryFragment = 1,
    Utf8Message = 2,
    Utf8Fragment = 3,
    Close = 4,
};

// One call of the platform's receive: fills at most `capacity` bytes of `buffer`, sets `count` and `type`,
// and returns 0 or the platform's error code.
using ReceiveChunk = std::function<uint32_t(uint8_t* buffer, uint32_t capacity, uint32_t& count, WsBufferType& type)>;

inline constexpr uint32_t kReceiveChunkSize = 16384;

// Reads one whole message through `receiveChunk`, joining its fragments: the first byte is the type, the
// rest the payload. UTF-8 messages are read like binary ones. Returns false with `closed` set when the
// peer closed (error untouched), or false with `error` replaced on a failure. On "message too large" the
// rest of that WebSocket message stays unread.
[[nodiscard]] bool readMessage(const ReceiveChunk& receiveChunk,
                               uint8_t& type,
                               std::vector<uint8_t>& payload,
                               bool& closed,
                               std::string& error);

}  // namespace tova
