// The real WebSocket transport against the local peer (tools/peer/peer.py), which the test script starts.

#include "transport/win/ws_transport.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "base/win/scoped.h"
#include "testing/win/peer_paths.h"
#include "transport/win/unique_internet.h"

namespace tova {
namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Received {
    bool ok = false;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    bool closed = false;
    std::string error = "untouched";
};

Received receiveOne(Transport& transport) {
    Received r;
    r.ok = transport.receive(r.type, r.payload, r.closed, r.error);
    return r;
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void connectWithScript(WsTransport& transport, const std::string& script, const std::wstring& query = L"") {
    std::string error;
    ASSERT_TRUE(transport.connect(L"localhost", peerPort(), scriptPath(script) + query, error)) << error;
    ASSERT_TRUE(transport.isOpen());
}

// The trusted peer's record of every connection (its control API's JSON), or "" when it cannot be read.
std::string peerRecords() {
    UniqueInternet session(WinHttpOpen(L"tova-test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    if (!session)
        return {};
    UniqueInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", peerControlPort(), 0));
    if (!connection)
        return {};
    UniqueInternet request(WinHttpOpenRequest(connection.get(), L"GET", L"/connections?payloads=0", nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request ||
        !WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return {};
    std::string body;
    char buffer[16384];
    DWORD count = 0;
    while (WinHttpReadData(request.get(), buffer, sizeof buffer, &count) && count > 0)
        body.append(buffer, count);
    return body;
}

// The peer's record of the connection whose request ended with `tag`, or "" while there is none.
std::string recordOf(const std::string& tag) {
    const std::string all = peerRecords();
    const size_t at = all.find(tag + "\"");
    if (at == std::string::npos)
        return {};
    const size_t start = all.rfind("{\"id\": ", at);
    const size_t end = all.find("{\"id\": ", at);
    return all.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Asks the peer, for about five seconds, until `done` holds for the record of the connection with `tag`;
// returns that record, or "" if it never did.
template <typename Predicate>
std::string waitForRecord(const std::string& tag, Predicate done) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string record = recordOf(tag);
        if (!record.empty() && done(record))
            return record;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

std::string endedRecordOf(const std::string& tag) {
    return waitForRecord(tag, [](const std::string& r) { return r.find("\"ended\": true") != std::string::npos; });
}

// A tag for the request path that no other connection of this run carries.
std::string uniqueTag(const char* name) {
    static int counter = 0;
    return std::string(name) + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

std::wstring widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

int threadsOfThisProcess() {
    UniqueHandle<FileHandleTraits> snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot)
        return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++count;
    }
    return count;
}

TEST(WsTransport, ConnectAndExchange) {
    WsTransport transport;
    connectWithScript(transport, R"([{"op":"echo"}])");
    std::string error = "untouched";
    ASSERT_TRUE(transport.send(42, "hello", error));
    EXPECT_EQ(error, "untouched");
    Received r = receiveOne(transport);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.type, 42);
    EXPECT_EQ(text(r.payload), "hello");
    EXPECT_EQ(r.error, "untouched");
}

TEST(WsTransport, SendsTheLargestPayloadAndRefusesOneByteMore) {
    WsTransport transport;
    connectWithScript(transport, R"([{"op":"echo"}])");
    std::string payload(kMaxSendPayload, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + i / 4096);
    std::string error;
    ASSERT_TRUE(transport.send(4, payload, error)) << error;
    Received echoed = receiveOne(transport);
    ASSERT_TRUE(echoed.ok) << echoed.error;
    EXPECT_EQ(echoed.type, 4);
    EXPECT_TRUE(text(echoed.payload) == payload) << "echo differs, " << echoed.payload.size() << " bytes";

    const std::string tooLarge(kMaxSendPayload + 1, 'x');
    EXPECT_FALSE(transport.send(4, tooLarge, error));
    EXPECT_EQ(error, "message too large");
    // Nothing of it left: the next message the peer echoes is the marker.
    ASSERT_TRUE(transport.send(7, "marker", error)) << error;
    Received marker = receiveOne(transport);
    ASSERT_TRUE(marker.ok) << marker.error;
    EXPECT_EQ(marker.type, 7);
    EXPECT_EQ(text(marker.payload), "marker");
}

// A message built with its type byte leaves as it is, as one WebSocket message in one frame.
TEST(WsTransport, SendMessageSendsTheBytesAsTheyAre) {
    const std::string tag = uniqueTag("send-message");
    WsTransport transport;
    connectWithScript(transport, R"([{"op":"echo"}])", L"&tag=" + widen(tag));
    std::vector<uint8_t> message(kMaxSendPayload + 1);
    message[0] = 4;
    for (size_t i = 1; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i * 13 + i / 65536);
    std::string error = "untouched";
    ASSERT_TRUE(transport.sendMessage(message.data(), message.size(), error)) << error;
    EXPECT_EQ(error, "untouched");
    Received echoed = receiveOne(transport);
    ASSERT_TRUE(echoed.ok) << echoed.error;
    EXPECT_EQ(echoed.type, 4);
    EXPECT_TRUE(std::equal(echoed.payload.begin(), echoed.payload.end(), message.begin() + 1) &&
                echoed.payload.size() == kMaxSendPayload);

    const uint8_t typeOnly = 7;
    ASSERT_TRUE(transport.sendMessage(&typeOnly, 1, error)) << error;
    Received empty = receiveOne(transport);
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.type, 7);
    EXPECT_TRUE(empty.payload.empty());

    struct Refused {
        size_t length;
        const char* error;
    };
    message.push_back(0);
    for (const Refused& c : {Refused{0, "empty message"}, Refused{message.size(), "message too large"}}) {
        error = "untouched";
        EXPECT_FALSE(transport.sendMessage(message.data(), c.length, error));
        EXPECT_EQ(error, c.error);
    }
    transport.close();
    error.clear();
    EXPECT_FALSE(transport.sendMessage(&typeOnly, 1, error));
    EXPECT_EQ(error, "not connected");

    const std::string record = endedRecordOf(tag);
    ASSERT_FALSE(record.empty()) << "the peer never saw the connection end";
    EXPECT_NE(record.find("\"len\": 16777216, \"payload_len\": 16777215, \"sha256\""), std::string::npos);
    EXPECT_NE(record.find("\"opcode\": \"binary\", \"frames\": 1,"), std::string::npos) << record;
    EXPECT_EQ(record.find("\"frames\": 2"), std::string::npos) << "a message went out in pieces";
}

TEST(WsTransport, ReceivesEveryShapeOfMessage) {
    WsTransport transport;
    connectWithScript(transport, R"([
        {"op":"send","raw_hex":"29"},
        {"op":"send","type":41,"payload":"123456789","fragments":[0,1,3,0,2]},
        {"op":"send","type":42,"payload":"gr\u00fc\u00dfe","text":true},
        {"op":"send","raw_hex":""},
        {"op":"send","type":20,"payload":"{}","text":true,"fragments":[0,0,1]},
        {"op":"send","type":4,"fill":{"byte":90,"count":16777216}},
        {"op":"send","type":4,"fill":{"byte":90,"count":16777217}},
        {"op":"hold"}])");
    Received one = receiveOne(transport);
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.type, 0x29);
    EXPECT_TRUE(one.payload.empty());

    Received fragmented = receiveOne(transport);
    ASSERT_TRUE(fragmented.ok) << fragmented.error;
    EXPECT_EQ(fragmented.type, 41);
    EXPECT_EQ(text(fragmented.payload), "123456789");

    Received utf8 = receiveOne(transport);
    ASSERT_TRUE(utf8.ok) << utf8.error;
    EXPECT_EQ(utf8.type, 42);
    EXPECT_EQ(text(utf8.payload),
              "gr\xC3\xBC\xC3\x9F"
              "e");

    Received empty = receiveOne(transport);
    EXPECT_FALSE(empty.ok);
    EXPECT_FALSE(empty.closed);
    EXPECT_EQ(empty.error, "empty message");

    Received textFragments = receiveOne(transport);
    ASSERT_TRUE(textFragments.ok) << textFragments.error;
    EXPECT_EQ(textFragments.type, 20);
    EXPECT_EQ(text(textFragments.payload), "{}");

    Received largest = receiveOne(transport);
    ASSERT_TRUE(largest.ok) << largest.error;
    EXPECT_EQ(largest.type, 4);
    EXPECT_EQ(largest.payload.size(), kMaxReceivePayload);
    EXPECT_EQ(largest.payload.back(), 90);

    Received tooLarge = receiveOne(transport);
    EXPECT_FALSE(tooLarge.ok);
    EXPECT_FALSE(tooLarge.closed);
    EXPECT_EQ(tooLarge.error, "message too large");
}

TEST(WsTransport, PeerCloseEndsReceiveWithClosedSet) {
    WsTransport transport;
    connectWithScript(transport, R"([{"op":"send","type":41,"payload":"1"},{"op":"close","code":1000}])");
    ASSERT_TRUE(receiveOne(transport).ok);
    Received r = receiveOne(transport);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.error, "untouched");
}

// A peer that stays quiet longer than WinHTTP's keep-alive interval (30 s) gets no pong from the agent: under
// Wine that pong leaves from inside the pending receive, unguarded against a send on another thread, and the
// two corrupt each other. The receive still waits, and takes the message that comes at last.
TEST(WsTransport, AQuietPeerGetsNoKeepAlivePongAndTheReceiveGoesOn) {
    const std::string tag = uniqueTag("quiet-peer");
    WsTransport transport;
    connectWithScript(transport,
                      R"([{"op":"sleep","seconds":32},{"op":"send","type":41,"payload":"late"},{"op":"hold"}])",
                      L"&tag=" + widen(tag));
    const Clock::time_point start = Clock::now();
    Received r = receiveOne(transport);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(text(r.payload), "late");
    EXPECT_GE(msSince(start), 31000);
    const std::string record = recordOf(tag);
    EXPECT_NE(record.find("\"pongs\": []"), std::string::npos) << record;
    transport.close();
}

TEST(WsTransport, CloseIsIdempotentAndEndsEveryOperation) {
    WsTransport transport;
    connectWithScript(transport, R"([{"op":"hold"}])");
    transport.close();
    EXPECT_FALSE(transport.isOpen());
    transport.close();
    EXPECT_FALSE(transport.isOpen());
    std::string error;
    EXPECT_FALSE(transport.send(42, "late", error));
    EXPECT_EQ(error, "not connected");
    const uint8_t byte = 1;
    error.clear();
    EXPECT_FALSE(transport.sendBytes(4, &byte, 1, error));
    EXPECT_EQ(error, "not connected");
    Received r = receiveOne(transport);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.error, "untouched");
}

TEST(WsTransport, CloseRightAfterTheUpgradeSendsTheCloseFrame) {
    const std::string tag = uniqueTag("close-after-upgrade");
    {
        WsTransport transport;
        connectWithScript(transport, R"([{"op":"hold"}])", L"&tag=" + widen(tag));
        transport.close();
    }
    const std::string record = endedRecordOf(tag);
    ASSERT_FALSE(record.empty()) << "the peer never saw the connection end";
    EXPECT_NE(record.find("\"client_close\": {\"code\": 1000,"), std::string::npos) << record;
}

// A reader thread that close() finds waiting for the next request ends; twenty transports leave none.
TEST(WsTransport, CloseEndsAnIdleReaderThread) {
    auto openReceiveClose = [] {
        WsTransport transport;
        connectWithScript(transport, R"([{"op":"send","type":41,"payload":"1"},{"op":"hold"}])");
        Received r = receiveOne(transport);
        ASSERT_TRUE(r.ok) << r.error;
        transport.close();
    };
    openReceiveClose();  // whatever WinHTTP starts once per process is running from here on
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 20; ++i)
        openReceiveClose();
    // The readers end on their own threads after close() has returned; give them a moment.
    int after = threadsOfThisProcess();
    for (int attempt = 0; attempt < 100 && after > before; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = threadsOfThisProcess();
    }
    EXPECT_LE(after, before) << "threads left behind by twenty closed transports";
}

TEST(WsTransport, NotConnectedBeforeTheSizeCheck) {
    WsTransport transport;
    transport.close();  // on a transport that never connected: nothing to do
    std::string error;
    EXPECT_FALSE(transport.send(4, std::string(kMaxSendPayload + 1, 'x'), error));
    EXPECT_EQ(error, "not connected");
}

// Closes from this thread while another is blocked in receive(): close returns at once and the receive
// ends, with a peer that answers the close and with one that never does.
void closeWhileReceiving(const std::string& script, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        WsTransport transport;
        connectWithScript(transport, script);
        std::promise<Received> result;
        std::atomic<bool> entered{false};
        std::thread receiver([&] {
            entered = true;
            result.set_value(receiveOne(transport));
        });
        while (!entered)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = Clock::now();
        transport.close();
        const long long closeMs = msSince(start);
        EXPECT_FALSE(transport.isOpen());
        auto future = result.get_future();
        const bool ended = future.wait_for(std::chrono::milliseconds(1000)) == std::future_status::ready;
        EXPECT_TRUE(ended) << "round " << round << ": receive still blocked 1 s after close";
        if (!ended) {
            receiver.detach();  // cannot join a thread stuck in WinHTTP; the failure is reported
            return;
        }
        receiver.join();
        Received r = future.get();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.closed) << r.error;
        EXPECT_LE(closeMs, WsTransport::kCloseWaitMs + 200) << "round " << round;
    }
}

TEST(WsTransport, CloseEndsABlockedReceive) {
    closeWhileReceiving(R"([{"op":"hold"}])", 100);
}

TEST(WsTransport, CloseEndsABlockedReceiveWhenThePeerIgnoresTheClose) {
    closeWhileReceiving(R"([{"op":"ignore_close"},{"op":"hold"}])", 5);
}

TEST(WsTransport, CloseDuringALongSend) {
    const std::string tag = uniqueTag("close-during-send");
    WsTransport transport;
    connectWithScript(transport, R"([{"op":"hold"}])", L"&tag=" + widen(tag));
    std::promise<void> sendStarting;
    std::atomic<bool> announced{false};
    transport.setBeforeSendForTesting([&] {
        if (!announced.exchange(true))
            sendStarting.set_value();
    });
    const std::string payload(kMaxSendPayload, 's');
    std::promise<bool> sent;
    std::thread sender([&] {
        std::string error;
        sent.set_value(transport.send(4, payload, error));
    });
    auto starting = sendStarting.get_future();
    const bool started = starting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(started) << "the send never reached WinHttpWebSocketSend";
    const auto start = Clock::now();
    transport.close();
    EXPECT_LE(msSince(start), WsTransport::kCloseWaitMs + 200);
    std::string error;
    EXPECT_FALSE(transport.send(4, "x", error));
    EXPECT_EQ(error, "not connected");
    auto future = sent.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    sender.join();
    EXPECT_TRUE(future.get()) << "a send in progress is not cut short by close";
    // The close frame follows the whole message.
    const std::string record = endedRecordOf(tag);
    ASSERT_FALSE(record.empty()) << "the peer never saw the connection end";
    EXPECT_NE(record.find("\"payload_len\": 16777215,"), std::string::npos) << record;
    EXPECT_NE(record.find("\"client_close\": {\"code\": 1000,"), std::string::npos) << record;
}

TEST(WsTransport, CloseDuringConnectMakesItFail) {
    const std::string tag = uniqueTag("close-during-connect");
    WsTransport transport;
    std::promise<std::pair<bool, std::string>> outcome;
    std::thread connector([&] {
        std::string error;
        // The peer holds back its answer to the upgrade for a second.
        const bool ok = transport.connect(L"localhost", peerPort(),
                                          scriptPath(R"([{"op":"hold"}])") + L"&delay=1&tag=" + widen(tag), error);
        outcome.set_value({ok, error});
    });
    // Once the peer has the request, connect() is waiting for the answer.
    EXPECT_FALSE(
        waitForRecord(tag, [](const std::string& r) { return r.find("\"path\": ") != std::string::npos; }).empty())
        << "the request never reached the peer";
    transport.close();
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    connector.join();
    auto [ok, error] = future.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "the TOVA server refused the connection (0x00002ef1)");
    EXPECT_FALSE(transport.isOpen());
    std::string sendError;
    EXPECT_FALSE(transport.send(42, "x", sendError));
    EXPECT_EQ(sendError, "not connected");
    // The upgrade had been answered: the connection ends with the close frame, not a dropped socket.
    const std::string record = endedRecordOf(tag);
    ASSERT_FALSE(record.empty()) << "the peer never saw the connection end";
    EXPECT_NE(record.find("\"status\": 101,"), std::string::npos) << record;
    EXPECT_NE(record.find("\"client_close\": {\"code\": 1000,"), std::string::npos) << record;
}

TEST(WsTransport, ConnectFailuresCarryThePhraseAndCode) {
    struct Case {
        uint16_t port;
        const char* error;
    };
    const Case cases[] = {
        {closedPort(), "the TOVA server did not answer (0x00002efd)"},         // nothing listening
        {untrustedPeerPort(), "the TOVA server did not answer (0x00002f7d)"},  // untrusted certificate
    };
    for (const Case& c : cases) {
        WsTransport transport;
        std::string error;
        EXPECT_FALSE(transport.connect(L"localhost", c.port, L"/api/v1/support/ws", error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(transport.isOpen());
        std::string sendError;
        EXPECT_FALSE(transport.send(1, "{}", sendError));
        EXPECT_EQ(sendError, "not connected");
    }
}

}  // namespace
}  // namespace tova
