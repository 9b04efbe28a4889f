// The H.264 step's packaging of one encoder call's outputs: sendVideoSamples with any list of samples (empty
// ones among them), frame size and number, through a transport that fails at a position taken from the
// input. Checked: one Frame message per sample with bytes, in order, until the failing send and none after
// it; each with codec 3, the sample's key-frame flag, the whole frame as its rectangle, the frame number, a
// clock reading taken for it, and its data byte for byte; bytesSent grows by exactly the bytes of the
// samples that went out; the result is false exactly when a send failed, with the transport's text.
//
// Input: frame width and height (two bytes each), frame number (four), the 1-based index of the send that
// fails (one byte; 0: none fails), then samples, each a flags byte (bit 0 key frame), a length byte and that
// many data bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fuzz_input.h"
#include "session/frame_message.h"
#include "session/h264_step.h"
#include "transport/transport.h"

namespace {

const char kFailure[] = "send failed (0x00002efe)";

class SteppingClock : public Clock {
  public:
    int64_t nowMs() override { return now_ += 7; }
    void sleepMs(int64_t) override {}

  private:
    int64_t now_ = 1'000'000'000;
};

uint32_t read16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] << 8 | p[1]);
}

uint32_t read32(const uint8_t* p) {
    return read16(p) << 16 | read16(p + 2);
}

// Records every whole message; the send numbered `failAt` (from 1) fails.
class RecordingTransport : public tova::Transport {
  public:
    explicit RecordingTransport(unsigned failAt) : failAt_(failAt) {}

    bool send(uint8_t, const std::string&, std::string&) override { return unexpected(); }
    bool sendBytes(uint8_t, const uint8_t*, size_t, std::string&) override { return unexpected(); }
    bool receive(uint8_t&, std::vector<uint8_t>&, bool&, std::string&) override { return unexpected(); }
    void close() override {}
    bool isOpen() const override { return true; }
    bool sendMessage(const uint8_t* message, size_t length, std::string& error) override {
        ++attempts;
        if (attempts == failAt_) {
            error = kFailure;
            return false;
        }
        messages.emplace_back(message, message + length);
        return true;
    }

    unsigned attempts = 0;
    std::vector<std::vector<uint8_t>> messages;

  private:
    // Only whole messages are sent.
    static bool unexpected() {
        FUZZ_CHECK(false);
        return false;
    }

    const unsigned failAt_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t frameWidth = in.take16();
    const uint32_t frameHeight = in.take16();
    const uint32_t frameNumber = in.take32();
    const unsigned failAt = in.take8();
    std::vector<EncodedSample> samples;
    while (!in.empty() && samples.size() < 64) {
        EncodedSample sample;
        sample.keyFrame = (in.take8() & 1) != 0;
        const std::string_view bytes = in.takeBytes(in.take8());
        sample.data.assign(bytes.begin(), bytes.end());
        samples.push_back(std::move(sample));
    }

    RecordingTransport transport(failAt);
    SteppingClock clock;
    int64_t bytesSent = 5;  // counted on from what was there
    std::string error = "untouched";
    const bool ok = sendVideoSamples(transport, clock, samples, frameWidth, frameHeight, frameNumber, bytesSent, error);

    size_t withBytes = 0;
    for (const EncodedSample& s : samples)
        withBytes += !s.data.empty();
    const bool failed = failAt != 0 && failAt <= withBytes;
    FUZZ_CHECK(ok == !failed);
    FUZZ_CHECK(transport.attempts == (failed ? failAt : withBytes));
    FUZZ_CHECK(error == (failed ? std::string(kFailure) : std::string("untouched")));

    int64_t expectedBytes = 5;
    size_t sent = 0;
    uint64_t lastTime = 0;
    for (const EncodedSample& s : samples) {
        if (s.data.empty())
            continue;
        if (sent == transport.messages.size())
            break;
        const std::vector<uint8_t>& m = transport.messages[sent++];
        FUZZ_CHECK(m.size() == 1 + kFrameHeaderSize + s.data.size());
        const uint8_t* h = m.data() + 1;
        FUZZ_CHECK(m[0] == 4);
        FUZZ_CHECK(h[0] == 0 && h[1] == 3 && h[2] == (s.keyFrame ? 1 : 0) && h[3] == 1);
        FUZZ_CHECK(read16(h + 4) == (frameWidth & 0xFFFF) && read16(h + 6) == (frameHeight & 0xFFFF));
        FUZZ_CHECK(read32(h + 8) == frameNumber);
        const uint64_t time = uint64_t{read32(h + 12)} << 32 | read32(h + 16);
        FUZZ_CHECK(time > lastTime);  // a fresh reading for every message
        lastTime = time;
        FUZZ_CHECK(read16(h + 20) == 0 && read16(h + 22) == 0);
        FUZZ_CHECK(read16(h + 24) == (frameWidth & 0xFFFF) && read16(h + 26) == (frameHeight & 0xFFFF));
        FUZZ_CHECK(std::memcmp(h + kFrameHeaderSize, s.data.data(), s.data.size()) == 0);
        expectedBytes += static_cast<int64_t>(s.data.size());
    }
    FUZZ_CHECK(sent == transport.messages.size());
    FUZZ_CHECK(bytesSent == expectedBytes);
    return 0;
}
