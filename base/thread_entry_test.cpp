#include "base/thread_entry.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/capturing_log.h"

namespace {

struct Outcome {
    std::string printed;
    int escapes = 0;
};

template <typename Body>
Outcome runOnAThread(Body body) {
    Outcome outcome;
    CapturingLog logged(LogLevel::Normal);
    std::thread thread([&] { runThreadBody("test", body, [&] { ++outcome.escapes; }); });
    thread.join();
    outcome.printed = logged.text();
    return outcome;
}

TEST(ThreadEntry, WhatEscapesIsLoggedAndEndsTheThreadsWorkInOrder) {
    const Outcome badAlloc = runOnAThread([] { throw std::bad_alloc(); });
    EXPECT_EQ(badAlloc.printed, "test thread stopped: std::bad_alloc\n");
    EXPECT_EQ(badAlloc.escapes, 1);

    const Outcome lengthError = runOnAThread([] { throw std::length_error("queue too long"); });
    EXPECT_EQ(lengthError.printed, "test thread stopped: queue too long\n");
    EXPECT_EQ(lengthError.escapes, 1);

    const Outcome other = runOnAThread([] { throw 42; });
    EXPECT_EQ(other.printed, "test thread stopped: unknown exception\n");
    EXPECT_EQ(other.escapes, 1);
}

TEST(ThreadEntry, ABodyThatReturnsLogsNothing) {
    bool ran = false;
    const Outcome outcome = runOnAThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(outcome.printed, "");
    EXPECT_EQ(outcome.escapes, 0);
}

// Process tools tell the threads apart by the names their bodies run under; Linux keeps 15 bytes of one.
TEST(ThreadEntry, TheThreadCarriesItsName) {
    for (const auto& [name, shown] :
         {std::pair<std::string, std::string>{"receive", "receive"}, {"transport reader", "transport reade"}}) {
        std::string seen;
        std::thread thread([&, name = name] {
            runThreadBody(name.c_str(), [&] {
                char buffer[32] = {};
                pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                seen = buffer;
            });
        });
        thread.join();
        EXPECT_EQ(seen, shown);
    }
}

}  // namespace
