#include "session/message_type.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageType, InboundRuleOverEveryCode) {
    for (int code = 0; code < 256; ++code) {
        const bool expected = (code >= 20 && code <= 30) || code == 41 || code == 42;
        EXPECT_EQ(isHandledInbound(static_cast<uint8_t>(code)), expected) << code;
    }
}

TEST(MessageType, OutboundOnlyCodesAreDiscarded) {
    for (MessageType t : {MessageType::Announce, MessageType::DisplayLayout, MessageType::Frame, MessageType::Status,
                          MessageType::ClipboardText, MessageType::Pong, MessageType::PointerPosition,
                          MessageType::PointerShape, MessageType::NewCodeRequest})
        EXPECT_FALSE(isHandledInbound(toByte(t))) << int(toByte(t));
}

}  // namespace
