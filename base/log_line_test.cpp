#include "base/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/capturing_log.h"

namespace {

// Each write() as the logger made it, so a test sees where one line ended and the next began.
class RecordingSink : public LogSink {
  public:
    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(line);
    }
    std::vector<std::string> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> writes_;
};

TEST(Logger, TheLevelDecidesWhichLinesAreWritten) {
    const struct {
        LogLevel level;
        const char* text;
    } cases[] = {
        {LogLevel::Normal, "always 1\n"},
        {LogLevel::Verbose, "always 1\noptional 2\n"},
    };
    for (const auto& c : cases) {
        CapturingLog log(c.level);
        logLine("always %d\n", 1);
        logVerbose("optional %d\n", 2);
        EXPECT_EQ(log.text(), c.text);
        EXPECT_EQ(verboseLogging(), c.level == LogLevel::Verbose);
    }
}

TEST(Logger, AReplacedSinkGetsNothingMoreAndThePreviousOneComesBack) {
    RecordingSink first;
    RecordingSink second;
    LogSink* const before = setLogSink(&first);
    logLine("one\n");
    EXPECT_EQ(setLogSink(&second), &first);
    logLine("two\n");
    EXPECT_EQ(setLogSink(before), &second);
    logLine("not recorded\n");  // to the sink from before the test, standard output unless one was set
    EXPECT_EQ(first.writes(), std::vector<std::string>{"one\n"});
    EXPECT_EQ(second.writes(), std::vector<std::string>{"two\n"});
}

// Lines longer than any fixed buffer arrive whole, and lines of several threads never mix.
TEST(Logger, EveryLineReachesTheSinkWholeInOneWrite) {
    RecordingSink sink;
    LogSink* const before = setLogSink(&sink);
    const std::string longPart(5000, 'x');
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                logLine("thread %d line %d %s\n", t, i, longPart.c_str());
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    setLogSink(before);

    const std::vector<std::string> writes = sink.writes();
    ASSERT_EQ(writes.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    for (const std::string& w : writes) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(w.c_str(), "thread %d line %d ", &t, &i), 2) << w.substr(0, 40);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(i, next[t]++) << "one thread's lines keep their order";
        EXPECT_EQ(w, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + longPart + "\n");
    }
}

// Standard output into a pipe is fully buffered; the agent's log is such a pipe or a file. Each line must be
// readable at once, without a flush by the caller.
TEST(Logger, StandardOutputGetsEachLineAtOnce) {
    LogSink* const before = setLogSink(nullptr);
    std::fflush(stdout);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int savedStdout = dup(STDOUT_FILENO);
    ASSERT_GE(savedStdout, 0);
    ASSERT_GE(dup2(fds[1], STDOUT_FILENO), 0);
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    logLine("first %s\n", "line");
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char buffer[64] = {};
    const ssize_t got = read(fds[0], buffer, sizeof buffer - 1);

    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    close(fds[0]);
    close(fds[1]);
    setLogSink(before);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "first line\n");
}

}  // namespace
