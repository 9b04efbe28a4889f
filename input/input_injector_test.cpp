#include "input/input_injector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/capturing_log.h"
#include "testing/fake_input_sink.h"
#include "testing/hang_watchdog.h"

namespace {

// The injector's tests join threads; one that never ends fails the run with its name instead of hanging it.
[[maybe_unused]] const bool kWatched = HangWatchdog::watch("Input", std::chrono::seconds(60));

// A batch of `size` events marked with `marker` in their code, so batches can be told apart.
InputBatch batch(uint16_t marker, size_t size = 1) {
    InputBatch events(size);
    for (size_t i = 0; i < size; ++i) {
        events[i].kind = static_cast<uint8_t>(InputEventKind::KeyScan);
        events[i].code = marker;
        events[i].x = static_cast<uint16_t>(i);
    }
    return events;
}

std::vector<InputBatch> batches(std::initializer_list<uint16_t> markers) {
    std::vector<InputBatch> result;
    for (uint16_t marker : markers)
        result.push_back(batch(marker));
    return result;
}

void startOrFail(InputInjector& injector) {
    std::string error;
    ASSERT_TRUE(injector.start(error)) << error;
}

// Waits, within the sink's safety timeout, until the injector has counted `count` records. Once it has,
// its thread is back in its wait: the thread holds the mutex from counting until the wait releases it,
// and injectedCount() takes that mutex.
bool waitForInjectedCount(const InputInjector& injector, uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + FakeInputSink::kTimeout;
    while (injector.injectedCount() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(InputInjector, StartWithoutASinkFailsAndDropsPosts) {
    InputInjector injector(nullptr);
    std::string error = "earlier text";
    EXPECT_FALSE(injector.start(error));
    EXPECT_EQ(error, "could not start the input thread: input injection is not available");
    injector.post(batch(1));
    injector.stop();
    EXPECT_EQ(injector.injectedCount(), 0u);
}

TEST(InputInjector, StartWhileRunningSucceedsAndLeavesTheErrorAlone) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    std::string error = "untouched";
    EXPECT_TRUE(injector.start(error));
    EXPECT_EQ(error, "untouched");
    injector.post(batch(1));
    injector.stop();
    EXPECT_EQ(sink.batches(), batches({1}));
    EXPECT_EQ(sink.releaseCount(), 1);
}

TEST(InputInjector, PostBeforeStartIsDroppedAndNotReplayed) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    injector.post(batch(1));
    startOrFail(injector);
    injector.post(batch(2));
    injector.stop();
    EXPECT_EQ(sink.batches(), batches({2}));
}

TEST(InputInjector, EmptyBatchNeverReachesTheSink) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    injector.post(InputBatch());
    injector.post(batch(1));
    injector.post(InputBatch());
    injector.stop();
    EXPECT_EQ(sink.batches(), batches({1}));
}

TEST(InputInjector, BatchesReachTheSinkWholeInPostOrderOnOneOtherThread) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    std::vector<InputBatch> posted;
    for (uint16_t i = 0; i < 200; ++i) {
        posted.push_back(batch(i, 1 + i % 64));
        injector.post(batch(i, 1 + i % 64));
    }
    injector.stop();

    EXPECT_EQ(sink.batches(), posted);
    const std::vector<FakeInputSink::Call> calls = sink.calls();
    ASSERT_FALSE(calls.empty());
    const std::thread::id injectionThread = calls[0].thread;
    EXPECT_NE(injectionThread, std::this_thread::get_id());
    for (const FakeInputSink::Call& call : calls)
        EXPECT_EQ(call.thread, injectionThread);
    EXPECT_EQ(sink.releaseThread(), injectionThread);
}

TEST(InputInjector, PostWakesTheWaitingThread) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    injector.post(batch(1));
    ASSERT_TRUE(waitForInjectedCount(injector, 1)) << "the first batch was never injected";
    // The thread now waits on its condition variable, so only the post's wake-up brings it to batch 2.
    injector.post(batch(2));
    EXPECT_TRUE(sink.waitForCalls(2)) << "a post left the waiting injection thread asleep";
    EXPECT_EQ(sink.batches(), batches({1, 2}));
}

TEST(InputInjector, StopWakesTheWaitingThread) {
    // On the heap: if stop() hangs, the stopper thread keeps using them after the test gave up on it.
    auto sink = std::make_unique<FakeInputSink>();
    auto injector = std::make_unique<InputInjector>(sink.get());
    startOrFail(*injector);
    injector->post(batch(1));
    // Without this the stop below may come before the thread first waits, and then needs no wake-up.
    EXPECT_TRUE(waitForInjectedCount(*injector, 1)) << "the first batch was never injected";

    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> done = stopped->get_future();
    std::thread stopper([raw = injector.get(), stopped] {
        raw->stop();
        stopped->set_value();
    });
    if (done.wait_for(FakeInputSink::kTimeout) != std::future_status::ready) {
        // The stopper is stuck joining a thread nobody woke: leave it and what it uses to the process's end.
        stopper.detach();
        (void)injector.release();
        (void)sink.release();
        FAIL() << "stop() left the waiting injection thread asleep";
    }
    stopper.join();
    EXPECT_EQ(sink->batches(), batches({1}));
    EXPECT_EQ(sink->releaseCount(), 1);
}

TEST(InputInjector, StopInjectsEveryQueuedBatchThenReleasesHeldInputOnce) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    FakeInputSink::Gate gate = sink.closeGate();
    injector.post(batch(1));
    ASSERT_TRUE(sink.waitForEntered(1));
    // The thread is held inside the sink, so these stay queued.
    for (uint16_t i = 2; i <= 20; ++i)
        injector.post(batch(i));

    // The gate opens once the stopper is on its way into stop(), which takes nanoseconds to raise the
    // request while waking the held thread takes microseconds: a thread that quits on a stop request
    // with batches still queued shows here. A correct injector passes whatever the interleaving.
    std::atomic<bool> stopping{false};
    std::thread stopper([&] {
        stopping = true;
        injector.stop();
    });
    while (!stopping)
        std::this_thread::yield();
    gate.open();
    stopper.join();

    std::vector<InputBatch> expected;
    for (uint16_t i = 1; i <= 20; ++i)
        expected.push_back(batch(i));
    EXPECT_EQ(sink.batches(), expected);
    EXPECT_EQ(sink.releaseCount(), 1);
    EXPECT_EQ(sink.callsBeforeRelease(), expected.size());
    EXPECT_EQ(sink.injectsAfterRelease(), 0u);
}

TEST(InputInjector, PostsAfterStopAreRefusedAlsoAfterAnotherStart) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    injector.post(batch(1));
    injector.stop();
    injector.post(batch(2));

    // One injector serves one session: a second start runs a thread that ends at once.
    startOrFail(injector);
    injector.post(batch(3));
    injector.stop();

    EXPECT_EQ(sink.batches(), batches({1}));
    EXPECT_EQ(sink.injectsAfterRelease(), 0u);
}

TEST(InputInjector, StopBeforeStartDoesNothing) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    injector.stop();
    EXPECT_EQ(sink.releaseCount(), 0);

    // Nor does it spoil a later session.
    startOrFail(injector);
    injector.post(batch(1));
    injector.stop();
    EXPECT_EQ(sink.batches(), batches({1}));
    EXPECT_EQ(sink.releaseCount(), 1);
}

TEST(InputInjector, TargetIsTheOneCurrentWhenTheBatchIsTaken) {
    const InputTarget first{10, 20, 30, 40};
    const InputTarget during{-1920, 0, 1920, 1080};
    const InputTarget last{1920, -5, 2560, 1440};
    FakeInputSink sink;
    InputInjector injector(&sink);
    injector.setTarget(first);
    startOrFail(injector);
    FakeInputSink::Gate gate = sink.closeGate();
    injector.post(batch(1));
    ASSERT_TRUE(sink.waitForEntered(1));
    injector.setTarget(during);  // batch 1 is in the sink
    injector.post(batch(2));
    injector.setTarget(last);  // batch 2 is queued, not yet taken
    gate.open();
    injector.stop();

    const std::vector<FakeInputSink::Call> calls = sink.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].target, first);
    EXPECT_EQ(calls[0].targetAtReturn, first);
    EXPECT_EQ(calls[1].target, last);
}

TEST(InputInjector, InjectedCountSumsWhatTheSinkAccepted) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    EXPECT_EQ(injector.injectedCount(), 0u);
    // Not the batch sizes (1, 2, 3, 4): what the sink reports, beyond 32 bits.
    sink.setResults({3, 0, 5'000'000'000});
    startOrFail(injector);
    for (uint16_t i = 1; i <= 4; ++i)
        injector.post(batch(i, i));
    injector.stop();
    EXPECT_EQ(injector.injectedCount(), 3u + 0u + 5'000'000'000u + 4u);
}

TEST(InputInjector, AThrowingSinkLosesOnlyThatBatch) {
    CapturingLog log(LogLevel::Normal);
    FakeInputSink sink;
    InputInjector injector(&sink);
    sink.failNextInject();
    startOrFail(injector);
    injector.post(batch(1, 5));
    injector.post(batch(2, 7));
    injector.stop();
    EXPECT_EQ(sink.calls().size(), 2u);
    EXPECT_EQ(sink.releaseCount(), 1);
    EXPECT_EQ(injector.injectedCount(), 7u);
    EXPECT_EQ(log.text(), "input: a batch was dropped: fake inject failure\n");
}

// Whatever a sink call throws is logged, with its text when it has one, and the thread goes on: the next
// batch is injected, its notices are taken, and stop() still returns.
TEST(InputInjector, EverySwallowedSinkFailureIsLogged) {
    const struct {
        const char* name;
        void (*arrange)(FakeInputSink&);
        const char* line;
    } cases[] = {
        {"inject throws a non-standard value", [](FakeInputSink& s) { s.failNextInjectOddly(); },
         "input: a batch was dropped: unknown exception\n"},
        {"takeNotices throws", [](FakeInputSink& s) { s.failNextTakeNotices(); },
         "input: notices were lost: fake notice failure\n"},
        {"releaseHeld throws", [](FakeInputSink& s) { s.failReleases(); },
         "input: held keys and buttons were not released: fake release failure\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLog log(LogLevel::Normal);
        FakeInputSink sink;
        InputInjector injector(&sink);
        c.arrange(sink);
        startOrFail(injector);
        injector.post(batch(1, 5));
        ASSERT_TRUE(sink.waitForCalls(1));
        sink.raiseNotices({"after the failure"});
        injector.post(batch(2, 7));
        injector.stop();
        EXPECT_EQ(sink.calls().size(), 2u);
        EXPECT_EQ(sink.releaseCount(), 1);
        std::vector<std::string> notices;
        injector.takeNotices(notices);
        EXPECT_EQ(notices, std::vector<std::string>{"after the failure"});
        EXPECT_EQ(log.text(), c.line);
    }
}

TEST(InputInjector, DestructionStopsAfterDrainingTheQueue) {
    FakeInputSink sink;
    {
        InputInjector injector(&sink);
        startOrFail(injector);
        for (uint16_t i = 1; i <= 3; ++i)
            injector.post(batch(i));
    }
    EXPECT_EQ(sink.batches(), batches({1, 2, 3}));
    EXPECT_EQ(sink.releaseCount(), 1);
    EXPECT_EQ(sink.callsBeforeRelease(), 3u);
}

// What the sink has to tell the technician leaves through takeNotices(): after the batch that raised it, in
// order, each notice once, appended to what the caller holds.
TEST(InputInjector, TheSinksNoticesAreTakenOnceInOrder) {
    FakeInputSink sink;
    InputInjector injector(&sink);
    startOrFail(injector);
    std::vector<std::string> taken{"held by the caller"};
    injector.takeNotices(taken);
    EXPECT_EQ(taken, std::vector<std::string>{"held by the caller"});

    sink.raiseNotices({"first", "second"});
    injector.post(batch(1));
    // The count and the notices are stored under the same lock.
    ASSERT_TRUE(waitForInjectedCount(injector, 1));
    injector.takeNotices(taken);
    EXPECT_EQ(taken, (std::vector<std::string>{"held by the caller", "first", "second"}));

    sink.raiseNotices({"third"});
    injector.post(batch(2));
    injector.stop();
    taken.clear();
    injector.takeNotices(taken);
    EXPECT_EQ(taken, std::vector<std::string>{"third"});
    injector.takeNotices(taken);
    EXPECT_EQ(taken, std::vector<std::string>{"third"}) << "nothing is taken twice";
    ASSERT_EQ(sink.calls().size(), 2u);
    EXPECT_EQ(sink.noticeThread(), sink.calls()[1].thread) << "asked on the injection thread";
}

}  // namespace
