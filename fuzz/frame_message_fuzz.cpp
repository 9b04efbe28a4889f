// The Frame messages built from encoder outputs: each of the senders (sendFrame with a header as given,
// sendJpegTile, sendPrimer, sendVideoSample) with any rectangle, frame size, frame number, time, codec and
// data, through a transport that applies the agent's own limit on outgoing messages. The message is read
// back field by field at the offsets a viewer reads them (written out here, independent of the agent's
// header writer): every field as the sender owes it (coordinates and sizes keep their low 16 bits; the
// extents are right - left and bottom - top, 0 when not positive, in their low 16 bits; a primer and a video
// sample cover the whole frame, a primer is always full), the data byte for byte, one send per call, and a
// message over the limit refused with the transport's text.
//
// Input: the sender (one byte, modulo 4), codec, flag (one byte each), frame width and height (two bytes
// each), frame number (four), time (eight), left, top, right, bottom (four bytes each, signed), then the
// data. The data sizes around the limit are checked once at start-up (LLVMFuzzerInitialize), with the same
// checks.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "session/frame_message.h"
#include "transport/outgoing_message.h"
#include "transport/transport.h"

namespace {

const char kUntouched[] = "error text from before";

// Keeps the header of each whole message handed to it and compares its data with the tile's in place;
// refuses what the real transport refuses, with its texts.
class CheckingTransport : public tova::Transport {
  public:
    explicit CheckingTransport(const std::vector<uint8_t>& expectedData) : expectedData_(expectedData) {}

    bool send(uint8_t, const std::string&, std::string&) override { return unexpected(); }
    bool sendBytes(uint8_t, const uint8_t*, size_t, std::string&) override { return unexpected(); }
    bool receive(uint8_t&, std::vector<uint8_t>&, bool&, std::string&) override { return unexpected(); }
    void close() override {}
    bool isOpen() const override { return true; }
    bool sendMessage(const uint8_t* message, size_t length, std::string& error) override {
        ++calls;
        FUZZ_CHECK(message != nullptr);
        FUZZ_CHECK(length == 1 + kFrameHeaderSize + expectedData_.size());
        if (!tova::checkOutgoingMessage(length, error))
            return false;
        std::memcpy(head, message, sizeof head);
        FUZZ_CHECK(expectedData_.empty() ||
                   std::memcmp(message + sizeof head, expectedData_.data(), expectedData_.size()) == 0);
        return true;
    }

    int calls = 0;
    uint8_t head[1 + kFrameHeaderSize] = {};

  private:
    static bool unexpected() {
        FUZZ_CHECK(!"a Frame goes out through sendMessage only");
        return false;
    }

    const std::vector<uint8_t>& expectedData_;
};

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t get32(const uint8_t* p) {
    return uint32_t{get16(p)} << 16 | get16(p + 2);
}

uint16_t expectedExtent(int32_t from, int32_t to) {
    if (to <= from)
        return 0;
    return static_cast<uint16_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

enum class Sender : uint8_t { Frame, JpegTile, Primer, VideoSample };

struct Fields {
    Sender sender = Sender::Frame;
    uint8_t codec = 0;  // only sendFrame takes a codec; the others have their own
    uint8_t flag = 0;
    uint16_t frameWidth = 0;
    uint16_t frameHeight = 0;
    uint32_t frameNumber = 0;
    uint64_t timeMs = 0;
};

bool send(const Fields& f, const EncodedTile& tile, tova::Transport& transport, std::string& error) {
    switch (f.sender) {
        case Sender::Frame:
            return sendFrame(transport,
                             FrameHeader{.codec = static_cast<FrameCodec>(f.codec),
                                         .flag = f.flag != 0,
                                         .frameWidth = f.frameWidth,
                                         .frameHeight = f.frameHeight,
                                         .frameNumber = f.frameNumber,
                                         .timeMs = f.timeMs,
                                         .rect = tile.rect},
                             tile.bytes.data(), tile.bytes.size(), error);
        case Sender::JpegTile:
            return sendJpegTile(transport, tile, f.frameWidth, f.frameHeight, f.flag != 0, f.frameNumber, f.timeMs,
                                error);
        case Sender::Primer:
            return sendPrimer(transport, tile.bytes, f.frameWidth, f.frameHeight, f.frameNumber, f.timeMs, error);
        case Sender::VideoSample:
            return sendVideoSample(transport, EncodedSample{tile.bytes, f.flag != 0, 0}, f.frameWidth, f.frameHeight,
                                   f.frameNumber, f.timeMs, error);
    }
    return false;
}

// Sends `tile` with `f` and checks the message that reached the transport, or the refusal.
void checkFrame(const Fields& f, const EncodedTile& tile) {
    CheckingTransport transport(tile.bytes);
    std::string error = kUntouched;
    const bool ok = send(f, tile, transport, error);

    FUZZ_CHECK(transport.calls == 1);
    const bool fits = kFrameHeaderSize + tile.bytes.size() <= tova::kMaxSendPayload;
    FUZZ_CHECK(ok == fits);
    if (!ok) {
        FUZZ_CHECK(error == "message too large");
        return;
    }
    FUZZ_CHECK(error == kUntouched);

    const bool whole = f.sender == Sender::Primer || f.sender == Sender::VideoSample;
    const Rect r = whole ? Rect{0, 0, f.frameWidth, f.frameHeight} : tile.rect;
    const uint8_t codec = f.sender == Sender::Frame ? f.codec : f.sender == Sender::VideoSample ? 3 : 2;
    const uint8_t flag = f.sender == Sender::Primer ? 1 : f.flag != 0 ? 1 : 0;

    const uint8_t* m = transport.head;
    FUZZ_CHECK(m[0] == 4);  // Frame
    const uint8_t* h = m + 1;
    FUZZ_CHECK(h[0] == 0);
    FUZZ_CHECK(h[1] == codec);
    FUZZ_CHECK(h[2] == flag);
    FUZZ_CHECK(h[3] == 1);
    FUZZ_CHECK(get16(h + 4) == f.frameWidth);
    FUZZ_CHECK(get16(h + 6) == f.frameHeight);
    FUZZ_CHECK(get32(h + 8) == f.frameNumber);
    FUZZ_CHECK((uint64_t{get32(h + 12)} << 32 | get32(h + 16)) == f.timeMs);
    FUZZ_CHECK(get16(h + 20) == static_cast<uint16_t>(r.left));
    FUZZ_CHECK(get16(h + 22) == static_cast<uint16_t>(r.top));
    FUZZ_CHECK(get16(h + 24) == expectedExtent(r.left, r.right));
    FUZZ_CHECK(get16(h + 26) == expectedExtent(r.top, r.bottom));
}

}  // namespace

// The limit cases once per process, before any input: data from 4 bytes under the largest that fits to 3
// over it. Each takes a few milliseconds (16 MiB built, copied and compared); fuzzed, they would be most
// of the run's time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EncodedTile tile{Rect{0, 0, 3840, 2160}, {}};
    const size_t largest = tova::kMaxSendPayload - kFrameHeaderSize;
    tile.bytes.resize(largest + 3);
    // Not one byte value throughout, so a shifted or truncated copy shows.
    for (size_t i = 0; i < tile.bytes.size(); ++i)
        tile.bytes[i] = static_cast<uint8_t>(i * 131 >> 7);
    for (size_t length = largest - 4; length <= largest + 3; ++length) {
        tile.bytes.resize(length);
        for (const Sender sender : {Sender::Frame, Sender::JpegTile, Sender::Primer, Sender::VideoSample})
            checkFrame(Fields{sender, 3, 1, 3840, 2160, static_cast<uint32_t>(length), length}, tile);
        FUZZ_CHECK(tile.bytes.size() == length);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Fields f;
    f.sender = static_cast<Sender>(in.take8() % 4);
    f.codec = in.take8();
    f.flag = in.take8();
    f.frameWidth = in.take16();
    f.frameHeight = in.take16();
    f.frameNumber = in.take32();
    f.timeMs = uint64_t{in.take32()} << 32 | in.take32();
    EncodedTile tile;
    tile.rect.left = static_cast<int32_t>(in.take32());
    tile.rect.top = static_cast<int32_t>(in.take32());
    tile.rect.right = static_cast<int32_t>(in.take32());
    tile.rect.bottom = static_cast<int32_t>(in.take32());
    const std::string_view rest = in.rest();
    tile.bytes.assign(rest.begin(), rest.end());
    checkFrame(f, tile);
    return 0;
}
