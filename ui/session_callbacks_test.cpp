#include "ui/session_callbacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_window_poster.h"

namespace {

using Posts = std::vector<std::string>;

struct Installed {
    Installed() { installWindowCallbacks(control, window); }
    SessionControl control;
    FakeWindowPoster window;
};

TEST(WindowCallbacks, EachAnnouncementPostsItsTextsInOrder) {
    struct Case {
        const char* name;
        void (*announce)(SessionControl&);
        Posts posts;
    };
    const Case cases[] = {
        {"nine-digit code",
         [](SessionControl& c) { c.onSupportCode("123456789"); },
         {"code 123 456 789", "state 1 Waiting for a technician to connect..."}},
        {"other code",
         [](SessionControl& c) { c.onSupportCode("12345678"); },
         {"code 12345678", "state 1 Waiting for a technician to connect..."}},
        {"named technician",
         [](SessionControl& c) { c.onTechnicianJoined("J\xC3\xBCrgen"); },
         {"technician J\xC3\xBCrgen", "state 2 Connected - J\xC3\xBCrgen",
          "balloon TOVA Remote Support | Connected - J\xC3\xBCrgen"}},
        {"unnamed technician",
         [](SessionControl& c) { c.onTechnicianJoined(""); },
         {"technician A TOVA technician", "state 2 Connected - A TOVA technician",
          "balloon TOVA Remote Support | Connected - A TOVA technician"}},
        {"blank is a name",
         [](SessionControl& c) { c.onTechnicianJoined(" "); },
         {"technician  ", "state 2 Connected -  ", "balloon TOVA Remote Support | Connected -  "}},
        {"chat, unchanged",
         [](SessionControl& c) { c.onTechnicianChat("two\r\nlines \xE2\x82\xAC "); },
         {"chat Technician: two\r\nlines \xE2\x82\xAC "}},
        {"empty chat", [](SessionControl& c) { c.onTechnicianChat(""); }, {"chat Technician: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed installed;
        c.announce(installed.control);
        EXPECT_EQ(installed.window.posts(), c.posts);
    }
}

// The user pressed "New code" during a session: the new code replaces the old one and the window returns
// to Waiting. Callbacks copied out of the control (as the receive thread may do) post to the same window.
TEST(WindowCallbacks, ASecondCodeReturnsToWaiting) {
    Installed installed;
    const auto onCode = installed.control.onSupportCode;
    onCode("111222333");
    installed.control.onTechnicianJoined("Ana");
    installed.control.onTechnicianChat("hello");
    onCode("444555666");
    EXPECT_EQ(installed.window.posts(), (Posts{
                                            "code 111 222 333",
                                            "state 1 Waiting for a technician to connect...",
                                            "technician Ana",
                                            "state 2 Connected - Ana",
                                            "balloon TOVA Remote Support | Connected - Ana",
                                            "chat Technician: hello",
                                            "code 444 555 666",
                                            "state 1 Waiting for a technician to connect...",
                                        }));
}

}  // namespace
