#include "transport/message_reader.h"

#include "base/error_text.h"
#include "transport/transport.h"

namespace tova {

namespace {

bool isFragment(WsBufferType type) {
    return type == WsBufferType::BinaryFragment || type == WsBufferType::Utf8Fragment;
}

}  // namespace

bool readMessage(const ReceiveChunk& receiveChunk,
                 uint8_t& type,
                 std::vector<uint8_t>& payload,
                 bool& closed,
                 std::string& error) {
    closed = false;
    payload.clear();
    bool typeSeen = false;
    uint8_t buffer[kReceiveChunkSize];
    for (;;) {
        uint32_t count = 0;
        WsBufferType bufferType = WsBufferType::BinaryMessage;
        const uint32_t code = receiveChunk(buffer, sizeof buffer, count, bufferType);
        if (code != 0) {
            error = codeError("receive failed", code);
            return false;
        }
        if (bufferType == WsBufferType::Close) {
            closed = true;
            return false;
        }
        const uint8_t* bytes = buffer;
        uint32_t n = count;
        if (!typeSeen) {
            if (n == 0) {
                if (isFragment(bufferType))
                    continue;
                error = "empty message";
                return false;
            }
            type = bytes[0];
            typeSeen = true;
            ++bytes;
            --n;
        }
        if (payload.size() + n > kMaxReceivePayload) {
            error = "message too large";
            return false;
        }
        payload.insert(payload.end(), bytes, bytes + n);
        if (!isFragment(bufferType))
            return true;
    }
}

}  // namespace tova
