#include "session/run_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fake_transport.h"

namespace {

TEST(RunSession, ServesUntilThePeerCloses) {
    FakeTransport transport;
    SessionControl control;
    transport.deliver(41, "123456789");
    transport.deliver(26);
    std::thread session([&] { runSession(transport, control, "portable", "interactive", true, false, 0); });
    transport.close();
    session.join();
    EXPECT_TRUE(control.receiveEnded);
    EXPECT_FALSE(transport.isOpen());
    EXPECT_TRUE(transport.sent().empty());
}

TEST(RunSession, EndsAndClosesOnAReceiveError) {
    FakeTransport transport;
    SessionControl control;
    transport.deliverError("receive failed (0x00002efe)");
    runSession(transport, control, "portable", "interactive", false, false, 0);
    EXPECT_FALSE(transport.isOpen());
    EXPECT_EQ(transport.closeCalls(), 1);
}

}  // namespace
