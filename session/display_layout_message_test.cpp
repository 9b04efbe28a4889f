#include "session/display_layout_message.h"

#include <gtest/gtest.h>

#include "session/message_type.h"
#include "testing/fake_transport.h"

namespace {

TEST(DisplayLayout, SendsOneDisplayLayoutMessage) {
    FakeTransport transport;
    const std::vector<DisplayInfo> displays{{0, "display0", 0, 0, 800, 600, true, true, 100}};
    std::string error = "untouched";
    ASSERT_TRUE(sendDisplayLayout(transport, displays, 0, error));
    EXPECT_EQ(error, "untouched");
    const auto sent = transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 2);
    EXPECT_EQ(sent[0].type, toByte(MessageType::DisplayLayout));
    EXPECT_EQ(sent[0].payload, displayLayoutJson(displays, 0));
}

TEST(DisplayLayout, SendFailureComesFromTheTransport) {
    FakeTransport transport;
    transport.failSends("socket gone");
    std::string error = "old";
    EXPECT_FALSE(sendDisplayLayout(transport, {{0, "display0", 0, 0, 800, 600, true, true, 100}}, 0, error));
    EXPECT_EQ(error, "socket gone");
    EXPECT_TRUE(transport.sent().empty());
}

}  // namespace
