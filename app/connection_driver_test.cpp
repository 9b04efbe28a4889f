#include "app/connection_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/fake_transport.h"

namespace {

class RecordingPoster : public StatusPoster {
  public:
    void postState(ViewState state, const std::string& text) override { posts.push_back({state, text}); }
    struct Post {
        ViewState state;
        std::string text;
    };
    std::vector<Post> posts;
};

struct Driver {
    FakeTransport transport;
    RecordingPoster window;
    std::vector<std::string> calls;
    bool connectOk = true;
    bool comOk = true;
    bool sessionSawCom = false;
    bool sessionCallsOver = true;
    size_t postsWhenOver = 0;
    size_t postsWhenSessionReturns = 0;

    void run() {
        ConnectionSteps steps;
        steps.connect = [&](std::string& error) {
            calls.push_back("connect");
            if (!connectOk)
                error = "could not reach the TOVA server (0x00002efd)";
            return connectOk;
        };
        steps.buildAnnounce = [&] {
            calls.push_back("announce");
            return std::string("{\"version\":1}");
        };
        steps.initializeCom = [&] {
            calls.push_back("com");
            return comOk;
        };
        steps.runSession = [&](bool comInitialized, const std::function<void()>& sessionOver) {
            calls.push_back("session");
            sessionSawCom = comInitialized;
            if (sessionCallsOver) {
                sessionOver();
                postsWhenOver = window.posts.size();
                // The session side waits for the indicator's notice here, for up to 15 s.
                sessionOver();
            }
            postsWhenSessionReturns = window.posts.size();
        };
        driveConnection(transport, window, steps);
    }
};

TEST(ConnectionDriver, ConnectFailureEndsWithTheTransportsText) {
    Driver d;
    d.connectOk = false;
    d.run();
    EXPECT_EQ(d.calls, (std::vector<std::string>{"connect"}));
    ASSERT_EQ(d.window.posts.size(), 1u);
    EXPECT_EQ(d.window.posts[0].state, ViewState::Ended);
    EXPECT_EQ(d.window.posts[0].text,
              "Could not reach TOVA Remote Support (could not reach the TOVA server (0x00002efd)). Check the "
              "internet connection on this computer, then close this window and run the tool again.");
    EXPECT_TRUE(d.transport.sent().empty());
}

TEST(ConnectionDriver, AnnounceFailureClosesTheTransport) {
    Driver d;
    d.transport.failSends("send failed (0x00002efe)");
    d.run();
    EXPECT_EQ(d.calls, (std::vector<std::string>{"connect", "announce"}));
    EXPECT_EQ(d.transport.closeCalls(), 1);
    ASSERT_EQ(d.window.posts.size(), 1u);
    EXPECT_EQ(d.window.posts[0].state, ViewState::Ended);
    EXPECT_EQ(d.window.posts[0].text,
              "Connected, but could not announce this computer to TOVA (send failed (0x00002efe)). Close this "
              "window and try again.");
}

TEST(ConnectionDriver, AnnouncesOnceThenServesTheSession) {
    Driver d;
    d.run();
    EXPECT_EQ(d.calls, (std::vector<std::string>{"connect", "announce", "com", "session"}));
    const auto sent = d.transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, 1);
    EXPECT_EQ(sent[0].payload, "{\"version\":1}");
    EXPECT_TRUE(d.sessionSawCom);
    ASSERT_EQ(d.window.posts.size(), 1u);
    EXPECT_EQ(d.window.posts[0].state, ViewState::Ended);
    EXPECT_EQ(d.window.posts[0].text, "Disconnected from TOVA Remote Support. Close this window to exit.");
}

TEST(ConnectionDriver, TheFinalTextIsPostedOnceAsSoonAsTheSessionIsOver) {
    for (const bool over : {true, false}) {
        SCOPED_TRACE(over ? "the session side reports its end" : "the session side returns without a report");
        Driver d;
        d.sessionCallsOver = over;
        d.run();
        // Told while the session side still waits for the indicator, not after it returned.
        EXPECT_EQ(d.postsWhenOver, over ? 1u : 0u);
        EXPECT_EQ(d.postsWhenSessionReturns, over ? 1u : 0u);
        ASSERT_EQ(d.window.posts.size(), 1u);
        EXPECT_EQ(d.window.posts[0].state, ViewState::Ended);
        EXPECT_EQ(d.window.posts[0].text, kSessionEndedText);
    }
}

TEST(ConnectionDriver, ComFailureOnlyClearsTheFlag) {
    Driver d;
    d.comOk = false;
    d.run();
    EXPECT_EQ(d.calls.back(), "session");
    EXPECT_FALSE(d.sessionSawCom);
    EXPECT_EQ(d.window.posts.back().text, kSessionEndedText);
}

}  // namespace
