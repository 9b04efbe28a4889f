#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log_line.h"

// Takes the process's diagnostic lines for its lifetime, at the level it is given, in place of standard
// output; the destructor puts the previous sink and level back. One at a time per test: the logger is the
// process's.
class CapturingLog : public LogSink {
  public:
    explicit CapturingLog(LogLevel level) : previousLevel_(logLevel()), previousSink_(setLogSink(this)) {
        setLogLevel(level);
    }
    ~CapturingLog() override {
        setLogSink(previousSink_);
        setLogLevel(previousLevel_);
    }
    CapturingLog(const CapturingLog&) = delete;
    CapturingLog& operator=(const CapturingLog&) = delete;

    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        text_ += line;
    }

    // Every line so far, in the order written, each with its newline.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    // The lines so far without their newlines.
    std::vector<std::string> lines() const {
        const std::string all = text();
        std::vector<std::string> out;
        for (size_t at = 0; at < all.size();) {
            const size_t end = all.find('\n', at);
            out.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }

    // The text so far, which is then forgotten.
    std::string take() {
        std::lock_guard lock(mutex_);
        std::string out;
        out.swap(text_);
        return out;
    }

  private:
    const LogLevel previousLevel_;
    LogSink* const previousSink_;
    mutable std::mutex mutex_;
    std::string text_;
};
