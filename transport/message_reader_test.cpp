#include "transport/message_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "transport/transport.h"

namespace tova {
namespace {

struct Chunk {
    std::vector<uint8_t> bytes;
    WsBufferType type;
    uint32_t code = 0;
};

// Plays back chunks as the platform would deliver them, cutting each to the reader's buffer.
class ScriptedSocket {
  public:
    void add(std::vector<uint8_t> bytes, WsBufferType type, uint32_t code = 0) {
        chunks_.push_back({std::move(bytes), type, code});
    }
    // A whole message of `total` bytes (first byte `typeByte`, the rest `fill`) split into receive-sized
    // fragments, like the platform delivers it.
    void addLargeMessage(uint8_t typeByte, size_t total, uint8_t fill) {
        size_t left = total;
        bool first = true;
        while (left > 0) {
            const size_t n = std::min<size_t>(left, kReceiveChunkSize);
            std::vector<uint8_t> bytes(n, fill);
            if (first)
                bytes[0] = typeByte;
            first = false;
            left -= n;
            add(std::move(bytes), left > 0 ? WsBufferType::BinaryFragment : WsBufferType::BinaryMessage);
        }
    }
    ReceiveChunk source() {
        return [this](uint8_t* buffer, uint32_t capacity, uint32_t& count, WsBufferType& type) -> uint32_t {
            ++calls;
            EXPECT_EQ(count, 0u) << "count must be reset before each call";
            EXPECT_EQ(capacity, kReceiveChunkSize);
            if (chunks_.empty()) {
                ADD_FAILURE() << "read past the script";
                type = WsBufferType::Close;
                return 0;
            }
            Chunk chunk = std::move(chunks_.front());
            chunks_.pop_front();
            EXPECT_LE(chunk.bytes.size(), capacity);
            if (!chunk.bytes.empty())
                std::memcpy(buffer, chunk.bytes.data(), chunk.bytes.size());
            count = static_cast<uint32_t>(chunk.bytes.size());
            type = chunk.type;
            return chunk.code;
        };
    }
    size_t remaining() const { return chunks_.size(); }
    int calls = 0;

  private:
    std::deque<Chunk> chunks_;
};

struct Result {
    bool ok;
    uint8_t type;
    std::vector<uint8_t> payload;
    bool closed;
    std::string error;
};

Result read(ScriptedSocket& socket, std::string initialError = "untouched") {
    Result r{false, 0xEE, {9, 9, 9}, true, std::move(initialError)};
    r.ok = readMessage(socket.source(), r.type, r.payload, r.closed, r.error);
    return r;
}

TEST(MessageReader, OneByteMessageGivesTypeAndEmptyPayload) {
    ScriptedSocket socket;
    socket.add({41}, WsBufferType::BinaryMessage);
    Result r = read(socket);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.type, 41);
    EXPECT_TRUE(r.payload.empty());
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(r.error, "untouched");
}

TEST(MessageReader, JoinsFragmentsAfterEmptyLeadingFragments) {
    ScriptedSocket socket;
    socket.add({}, WsBufferType::BinaryFragment);
    socket.add({}, WsBufferType::Utf8Fragment);
    socket.add({42, 'h'}, WsBufferType::BinaryFragment);
    socket.add({'i', '!'}, WsBufferType::BinaryFragment);
    socket.add({}, WsBufferType::BinaryMessage);
    Result r = read(socket);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.type, 42);
    EXPECT_EQ(r.payload, (std::vector<uint8_t>{'h', 'i', '!'}));
    EXPECT_EQ(socket.remaining(), 0u);
}

TEST(MessageReader, Utf8MessagesReadLikeBinaryOnes) {
    ScriptedSocket socket;
    socket.add({'*', 0xC3}, WsBufferType::Utf8Fragment);
    socket.add({0xA9}, WsBufferType::Utf8Message);
    Result r = read(socket);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.type, '*');
    EXPECT_EQ(r.payload, (std::vector<uint8_t>{0xC3, 0xA9}));
}

TEST(MessageReader, ZeroLengthMessageIsEmptyMessage) {
    for (WsBufferType end : {WsBufferType::BinaryMessage, WsBufferType::Utf8Message}) {
        ScriptedSocket socket;
        socket.add({}, WsBufferType::BinaryFragment);
        socket.add({}, end);
        Result r = read(socket);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.closed);
        EXPECT_EQ(r.error, "empty message");
    }
}

TEST(MessageReader, EmptyEndAfterTheTypeByteIsAWholeMessage) {
    // "empty message" applies only before the first byte.
    ScriptedSocket socket;
    socket.add({7}, WsBufferType::BinaryFragment);
    socket.add({}, WsBufferType::BinaryMessage);
    Result r = read(socket);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.type, 7);
    EXPECT_TRUE(r.payload.empty());
}

TEST(MessageReader, CloseSetsClosedAndLeavesErrorAlone) {
    ScriptedSocket socket;
    socket.add({1, 2}, WsBufferType::BinaryFragment);
    socket.add({}, WsBufferType::Close);
    Result r = read(socket);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.error, "untouched");
}

TEST(MessageReader, PlatformErrorIsReportedWithItsCode) {
    ScriptedSocket socket;
    socket.add({1, 2}, WsBufferType::BinaryFragment);
    socket.add({}, WsBufferType::BinaryMessage, 12030);
    Result r = read(socket);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.closed);
    EXPECT_EQ(r.error, "receive failed (0x00002efe)");
}

TEST(MessageReader, AcceptsThePayloadLimitAndRefusesOneByteMore) {
    {
        ScriptedSocket socket;
        socket.addLargeMessage(4, kMaxReceivePayload + 1, 0x5A);
        Result r = read(socket);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.type, 4);
        EXPECT_EQ(r.payload.size(), kMaxReceivePayload);
        EXPECT_EQ(r.payload.back(), 0x5A);
    }
    {
        ScriptedSocket socket;
        socket.addLargeMessage(4, kMaxReceivePayload + 2, 0x5A);
        const size_t chunks = socket.remaining();
        Result r = read(socket);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "message too large");
        // The refusing chunk is the last one: nothing past it was read.
        EXPECT_EQ(static_cast<size_t>(socket.calls), chunks);
    }
}

TEST(MessageReader, ReusesThePayloadStorage) {
    ScriptedSocket socket;
    socket.addLargeMessage(4, 100000, 1);
    socket.add({5, 1}, WsBufferType::BinaryMessage);
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    bool closed = false;
    std::string error;
    ASSERT_TRUE(readMessage(socket.source(), type, payload, closed, error));
    const uint8_t* storage = payload.data();
    ASSERT_TRUE(readMessage(socket.source(), type, payload, closed, error));
    EXPECT_EQ(payload.data(), storage);
    EXPECT_EQ(payload.size(), 1u);
}

}  // namespace
}  // namespace tova
