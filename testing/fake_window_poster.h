#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ui/window_poster.h"

// Records every post, in order, as one line of text, so that a test compares the whole sequence at once:
//   "code 123 456 789", "state 1 Waiting...", "chat Technician: hi", "balloon Title | text",
//   "technician Name". The state is its ViewState number. Safe to post to from several threads.
class FakeWindowPoster : public WindowPoster {
  public:
    void postState(ViewState state, const std::string& text) override {
        record("state " + std::to_string(static_cast<int>(state)) + " " + text);
    }
    void postSupportCode(const std::string& code) override { record("code " + code); }
    void postChatLine(const std::string& sender, const std::string& text) override {
        record("chat " + sender + ": " + text);
    }
    void postBalloon(const std::string& title, const std::string& text) override {
        record("balloon " + title + " | " + text);
    }
    void postTechnicianName(const std::string& name) override { record("technician " + name); }

    std::vector<std::string> posts() const {
        std::lock_guard lock(mutex_);
        return posts_;
    }

  private:
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        posts_.push_back(std::move(line));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> posts_;
};
