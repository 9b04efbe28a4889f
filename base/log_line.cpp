#include "base/log_line.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Plain data only, so that a thread that logs while the process ends finds the logger whole: nothing here
// has a destructor to run before it.
std::mutex sinkLock;
LogSink* currentSink = nullptr;  // guarded by sinkLock; null: standard output
std::atomic<LogLevel> currentLevel{LogLevel::Normal};

// The C runtime buffers standard output fully when it is a pipe or a file, as the agent's log is: each line
// is flushed, so it is there at once and none is lost when the process is ended without its exit handlers.
void writeStandardOutput(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void writeLine(const char* format, va_list args) noexcept {
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0)
        return;
    try {
        std::string line(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), format, args);
        line.pop_back();
        std::lock_guard lock(sinkLock);
        if (currentSink != nullptr)
            currentSink->write(line);
        else
            writeStandardOutput(line);
    } catch (...) {
        // Out of memory, or the sink failed: the line is lost, the caller goes on.
    }
}

}  // namespace

void setLogLevel(LogLevel level) {
    currentLevel = level;
}

LogLevel logLevel() {
    return currentLevel;
}

bool verboseLogging() {
    return currentLevel == LogLevel::Verbose;
}

LogSink* setLogSink(LogSink* sink) {
    std::lock_guard lock(sinkLock);
    LogSink* previous = currentSink;
    currentSink = sink;
    return previous;
}

void logLine(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}

void logVerbose(const char* format, ...) noexcept {
    if (!verboseLogging())
        return;
    va_list args;
    va_start(args, format);
    writeLine(format, args);
    va_end(args);
}
