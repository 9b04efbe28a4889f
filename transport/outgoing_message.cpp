#include "transport/outgoing_message.h"

#include <cstring>

#include "transport/transport.h"

namespace tova {

bool checkOutgoingMessage(size_t length, std::string& error) {
    if (length == 0) {
        error = "empty message";
        return false;
    }
    if (length - 1 > kMaxSendPayload) {
        error = "message too large";
        return false;
    }
    return true;
}

std::unique_ptr<uint8_t[]> prefixTypeByte(uint8_t type, const uint8_t* data, size_t length) {
    // Uninitialised storage: every byte is written below.
    auto message = std::make_unique_for_overwrite<uint8_t[]>(length + 1);
    message[0] = type;
    if (length > 0)
        std::memcpy(message.get() + 1, data, length);
    return message;
}

}  // namespace tova
