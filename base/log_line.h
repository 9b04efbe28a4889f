#pragma once

#include <string_view>

#include "base/printf_format.h"

// The process's diagnostic lines. A call site says what happened; the logger decides whether the line is
// written (the level) and where it goes (the sink), and flushes it.
//
// Each call writes one printf-style line, its format ending in "\n". Any thread may log: a line reaches the
// sink whole, never interleaved with another. The default sink writes to standard output and flushes every
// line, so a line is in the agent's log (a pipe or a file, which the C runtime buffers fully) the moment it is
// written, and none is lost when the process ends without running exit handlers.

enum class LogLevel {
    Normal,   // only the lines written with logLine
    Verbose,  // also the optional lines written with logVerbose (measurement builds, tests)
};

// Set once at start, before any thread logs (the entry point, a test's capturing sink). Normal by default.
void setLogLevel(LogLevel level);
LogLevel logLevel();

// Whether logVerbose lines are written: for diagnostics that cost work to gather.
bool verboseLogging();

// Where lines go. write() is called under the logger's lock with one whole line (its newline included); it
// must not log. What it throws is swallowed (the line is lost).
class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void write(std::string_view line) = 0;
};

// Installs `sink` (nullptr: standard output, each line flushed) and returns the one it replaces. The sink
// must outlive its installation; once this returns, the replaced sink gets no further line.
LogSink* setLogSink(LogSink* sink);

// A line that is always written. Never throws: a line that cannot be formatted or stored for want of memory
// is dropped, so a catch block may log.
__attribute__((format(TOVA_PRINTF_FORMAT, 1, 2))) void logLine(const char* format, ...) noexcept;

// A line that is written only at LogLevel::Verbose; otherwise the arguments are not even formatted.
__attribute__((format(TOVA_PRINTF_FORMAT, 1, 2))) void logVerbose(const char* format, ...) noexcept;
