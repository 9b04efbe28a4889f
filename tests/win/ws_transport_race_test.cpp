// close() racing the transport's other operations, round after round against the local peer: each round
// closes at a random moment during a receive, a send or a connect, and every wait is bounded, so a hang
// fails the round by name instead of stalling the run. scripts/race-wine.sh runs 1000 rounds of each.
//
// TOVA_RACE_ROUNDS: rounds per test (default 20). TOVA_RACE_SEED: the random moments' seed (default: from
// the clock; printed, so that a failing run can be repeated).

#include "transport/win/ws_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "testing/win/peer_paths.h"

namespace tova {
namespace {

using Clock = std::chrono::steady_clock;

int rounds() {
    const char* text = std::getenv("TOVA_RACE_ROUNDS");
    return text ? std::atoi(text) : 20;
}

std::mt19937& random() {
    static std::mt19937 generator = [] {
        const char* text = std::getenv("TOVA_RACE_SEED");
        const unsigned seed = text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                   : static_cast<unsigned>(Clock::now().time_since_epoch().count());
        std::printf("race seed %u (TOVA_RACE_SEED)\n", seed);
        std::fflush(stdout);
        return std::mt19937(seed);
    }();
    return generator;
}

int uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random());
}

void pauseMicroseconds(int us) {
    if (us > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the racing thread saw; shared with it, so a thread that never ends can be left behind safely.
struct Outcome {
    bool ok = false;
    bool closed = false;
    std::string error = "untouched";
    int operations = 0;
};

struct Round {
    std::shared_ptr<WsTransport> transport = std::make_shared<WsTransport>();
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
    std::promise<void> done;  // moved into the racing thread
    std::future<void> finished = done.get_future();
    std::thread thread;

    // Starts the racing thread: `body(transport, outcome)`, then `finished` is ready. The thread holds its own
    // references to the transport and the outcome, so the round may end without it.
    template <typename Body>
    void race(Body body) {
        thread = std::thread([t = transport, o = outcome, body = std::move(body), done = std::move(done)]() mutable {
            body(*t, *o);
            done.set_value();
        });
    }

    // Starts the racing thread, which calls `operation(transport, outcome)` until it returns false, the
    // outcome's error reset before each call.
    template <typename Operation>
    void raceRepeating(Operation operation) {
        race([operation = std::move(operation)](WsTransport& t, Outcome& o) mutable {
            bool ok = true;
            while (ok) {
                o.error = "untouched";
                ok = operation(t, o);
                ++o.operations;
            }
            o.ok = ok;
        });
    }

    // Closes the transport after a random pause of up to `maxPauseUs`; returns how long close() took, in ms.
    long long closeAfterPause(int maxPauseUs) {
        pauseMicroseconds(uniform(0, maxPauseUs));
        const auto start = Clock::now();
        transport->close();
        return msSince(start);
    }

    // Waits at most `ms` for the racing thread; false (the thread left running) if it did not end.
    bool ended(int ms) {
        if (finished.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
            thread.detach();
            return false;
        }
        thread.join();
        return true;
    }
};

// The peer's part of a close-during-receive round: what it sends while the agent's close comes.
std::string receiveScript(int kind) {
    switch (kind) {
        case 0:  // nothing: the receive waits
            return R"([{"op":"hold"}])";
        case 1:  // a stream of messages, some in fragments with gaps, so a message is often half read
            return R"([{"op":"send","type":41,"fill":{"byte":1,"count":70000}},)"
                   R"({"op":"send","type":41,"payload":"abcdefgh","fragments":[2,2,2,2],"frame_delay":0.003},)"
                   R"({"op":"send","type":41,"fill":{"byte":2,"count":300000},"fragments":[100000,100000,100000],)"
                   R"("frame_delay":0.004},{"op":"sleep","seconds":0.005},)"
                   R"({"op":"send","type":41,"payload":"x"},{"op":"hold"}])";
        case 2:  // the peer closes too, at about the same moment
            return R"([{"op":"sleep","seconds":0.)" + std::to_string(uniform(1, 30)) +
                   R"(},{"op":"close","code":1000},{"op":"hold"}])";
        case 3:  // the peer drops the connection at about the same moment
            return R"([{"op":"sleep","seconds":0.)" + std::to_string(uniform(1, 30)) + R"(},{"op":"drop"}])";
        default:  // a peer that never answers the close frame
            return R"([{"op":"ignore_close"},{"op":"hold"}])";
    }
}

TEST(WsTransportRace, CloseDuringReceive) {
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        // One round in twenty has the peer that ignores the close, which costs half a second.
        const int kind = uniform(0, 19) == 0 ? 4 : uniform(0, 3);
        Round r;
        std::string error;
        ASSERT_TRUE(r.transport->connect(L"localhost", peerPort(), scriptPath(receiveScript(kind)), error))
            << "round " << round << ": " << error;
        r.raceRepeating([type = uint8_t{0}, payload = std::vector<uint8_t>()](WsTransport& t, Outcome& o) mutable {
            return t.receive(type, payload, o.closed, o.error);
        });
        const long long closeMs = r.closeAfterPause(30000);
        EXPECT_LE(closeMs, WsTransport::kCloseWaitMs + 500) << "round " << round << " (peer " << kind << ")";
        ASSERT_TRUE(r.ended(WsTransport::kReceiveCloseWaitMs + 3000))
            << "round " << round << " (peer " << kind << "): receive still blocked 3.5 s after close";
        EXPECT_FALSE(r.outcome->ok);
        // Only a peer that dropped the connection may end the receive with an error rather than the close.
        if (kind != 3 && kind != 2) {
            EXPECT_TRUE(r.outcome->closed) << "round " << round << " (peer " << kind << "): " << r.outcome->error;
            EXPECT_EQ(r.outcome->error, "untouched") << "round " << round << " (peer " << kind << ")";
        }
        EXPECT_FALSE(r.transport->isOpen());
        if (HasFailure())
            return;
    }
}

TEST(WsTransportRace, CloseDuringSend) {
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        Round r;
        std::string error;
        const bool echo = uniform(0, 1) == 1;
        ASSERT_TRUE(r.transport->connect(L"localhost", peerPort(),
                                         scriptPath(echo ? R"([{"op":"echo"}])" : R"([{"op":"hold"}])"), error))
            << "round " << round << ": " << error;
        const size_t size = static_cast<size_t>(uniform(0, 3) == 0 ? uniform(1, 2'000'000) : uniform(0, 4000));
        r.raceRepeating(
            [payload = std::string(size, 's')](WsTransport& t, Outcome& o) { return t.send(4, payload, o.error); });
        const long long closeMs = r.closeAfterPause(30000);
        EXPECT_LE(closeMs, WsTransport::kCloseWaitMs + 500) << "round " << round << " (" << size << " bytes)";
        ASSERT_TRUE(r.ended(10000)) << "round " << round << ": a send of " << size
                                    << " bytes still running 10 s after close";
        // A send in progress is finished, never cut short; the next one finds the transport closed.
        EXPECT_EQ(r.outcome->error, "not connected") << "round " << round << " (" << size << " bytes)";
        if (HasFailure())
            return;
    }
}

TEST(WsTransportRace, CloseDuringConnect) {
    const int n = rounds();
    for (int round = 0; round < n; ++round) {
        Round r;
        // The peer answers the upgrade after 0 to 40 ms; the close comes after 0 to 60 ms.
        const int delayMs = uniform(0, 40);
        const std::wstring path = scriptPath(R"([{"op":"hold"}])") + L"&delay=0.0" + std::to_wstring(delayMs / 10) +
                                  std::to_wstring(delayMs % 10);
        r.race([path](WsTransport& t, Outcome& o) {
            o.error.clear();
            o.ok = t.connect(L"localhost", peerPort(), path, o.error);
        });
        EXPECT_LE(r.closeAfterPause(60000), WsTransport::kCloseWaitMs + 500) << "round " << round;
        ASSERT_TRUE(r.ended(10000)) << "round " << round << ": connect still running 10 s after close";
        // Either the connection was up before the close, or the attempt stopped with the cancellation.
        if (!r.outcome->ok) {
            const std::string& e = r.outcome->error;
            EXPECT_TRUE(e.size() > 13 && e.compare(e.size() - 13, 13, " (0x00002ef1)") == 0)
                << "round " << round << " (upgrade after " << delayMs << " ms): " << e;
        }
        EXPECT_FALSE(r.transport->isOpen());
        std::string sendError;
        EXPECT_FALSE(r.transport->send(42, "x", sendError));
        EXPECT_EQ(sendError, "not connected");
        if (HasFailure())
            return;
    }
}

}  // namespace
}  // namespace tova
