#pragma once

#include <exception>
#include <utility>

#include "base/log_line.h"
#include "base/thread_name.h"

// Runs `body` as the whole work of a thread, which it first names `name` (nameThisThread). Whatever escapes it
// (std::bad_alloc from a queue that grew, a length error, anything thrown by a callee) is caught here: the thread logs
// "<name> thread stopped: <what>", then runs `onEscape`, which ends that thread's
// part of the session in order (for example setting the flag the session loop waits for), and returns.
// Nothing is rethrown, so no exception ever reaches std::terminate through a thread. `onEscape` must not
// throw.
template <typename Body, typename OnEscape>
void runThreadBody(const char* name, Body&& body, OnEscape&& onEscape) noexcept {
    nameThisThread(name);
    try {
        std::forward<Body>(body)();
        return;
    } catch (const std::exception& e) {
        logLine("%s thread stopped: %s\n", name, e.what());
    } catch (...) {
        logLine("%s thread stopped: unknown exception\n", name);
    }
    std::forward<OnEscape>(onEscape)();
}

template <typename Body>
void runThreadBody(const char* name, Body&& body) noexcept {
    runThreadBody(name, std::forward<Body>(body), [] {});
}
