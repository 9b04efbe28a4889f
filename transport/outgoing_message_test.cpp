#include "transport/outgoing_message.h"

#include <gtest/gtest.h>

#include "transport/transport.h"

namespace tova {
namespace {

TEST(OutgoingMessage, LengthLimits) {
    struct Case {
        size_t length;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {0, false, "empty message"},
        {1, true, "untouched"},  // a type byte and no payload
        {kMaxSendPayload + 1, true, "untouched"},
        {kMaxSendPayload + 2, false, "message too large"},
        {SIZE_MAX, false, "message too large"},
    };
    for (const Case& c : cases) {
        std::string error = "untouched";
        EXPECT_EQ(checkOutgoingMessage(c.length, error), c.ok) << c.length;
        EXPECT_EQ(error, c.error) << c.length;
    }
}

TEST(OutgoingMessage, TypeByteThenThePayload) {
    const uint8_t payload[] = {1, 2, 3};
    const auto message = prefixTypeByte(42, payload, sizeof payload);
    EXPECT_EQ(std::vector<uint8_t>(message.get(), message.get() + 4), (std::vector<uint8_t>{42, 1, 2, 3}));
    EXPECT_EQ(prefixTypeByte(7, nullptr, 0)[0], 7);
}

}  // namespace
}  // namespace tova
