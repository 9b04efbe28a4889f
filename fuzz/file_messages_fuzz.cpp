// The file transfers fed with an arbitrary stream of file messages, user actions and time, as a hostile server
// could send them. The input is cut into records of [op byte][16-bit big-endian length][payload]: ops 0 to 4 are
// the messages FileOffer to FileAck with that payload, 5 a step of the user's own file going out, 6 a minute
// passing, 7 the user cancelling the transfer whose id the payload's first four bytes give.
//
// Properties: every message the transfers send has its documented shape; whatever came, once the session ends
// no partial file is left, and every file kept in Downloads has a name the rules allow.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "testing/fake_clock.h"
#include "testing/fake_file_system.h"
#include "transfer/file_message.h"
#include "transfer/file_name.h"
#include "transfer/transfer_engine.h"

namespace {

class NullObserver : public TransferObserver {
  public:
    void transferChanged(const TransferView& view) override { FUZZ_CHECK(view.done <= view.size || view.size == 0); }
};

void checkSent(uint8_t type, const std::vector<uint8_t>& p) {
    std::string error;
    switch (type) {
        case kFileCancelType:
            FUZZ_CHECK(p.size() >= kFileCancelHeaderSize && p.size() <= kFileCancelHeaderSize + kFileCancelTextMax);
            break;
        case kFileAckType: {
            FileAck ack;
            FUZZ_CHECK(parseFileAck(p.data(), p.size(), ack, error));
            break;
        }
        case kFileOfferType: {
            FileOffer offer;
            FUZZ_CHECK(parseFileOffer(p.data(), p.size(), offer, error));
            FUZZ_CHECK(offer.id & kFileAgentIdBit);
            break;
        }
        case kFileChunkType: {
            FileChunk chunk;
            FUZZ_CHECK(parseFileChunk(p.data(), p.size(), chunk, error));
            break;
        }
        case kFileEndType: {
            uint32_t id = 0;
            FUZZ_CHECK(parseFileEnd(p.data(), p.size(), id, error));
            break;
        }
        default:
            FUZZ_CHECK(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FakeFileSystem fs;
    FakeClock clock;
    NullObserver observer;
    fs.files["C:\\Users\\sam\\out.bin"] = std::vector<uint8_t>(30000, 7);
    TransferEngine engine(
        fs, clock,
        [](uint8_t type, const std::vector<uint8_t>& p) {
            checkSent(type, p);
            return true;
        },
        observer);
    engine.sendFile("C:\\Users\\sam\\out.bin");
    FuzzInput in(data, size);
    while (!in.empty()) {
        const uint8_t op = in.take8() % 8;
        const std::string_view payload = in.takeBytes(in.take16());
        const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
        if (op < 5) {
            engine.onMessage(static_cast<uint8_t>(kFileOfferType + op), bytes, payload.size());
        } else if (op == 5) {
            (void)engine.pump();
        } else if (op == 6) {
            clock.advance(TransferEngine::kStallMs / 2);
            engine.tick();
        } else {
            engine.cancel(fileMessageId(bytes, payload.size()));
        }
    }
    engine.endSession();
    for (const std::string& name : fs.inDownloads()) {
        std::string out, error;
        FUZZ_CHECK(checkFileName(reinterpret_cast<const uint8_t*>(name.data()), name.size(), out, error));
        FUZZ_CHECK(name.rfind("~tova-", 0) != 0);
    }
    return 0;
}
