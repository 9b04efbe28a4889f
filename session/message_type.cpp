#include "session/message_type.h"

bool isHandledInbound(uint8_t type) {
    return (type >= toByte(MessageType::StartStream) && type <= toByte(MessageType::ConsentRequest)) ||
           type == toByte(MessageType::SupportCode) || type == toByte(MessageType::Chat);
}
