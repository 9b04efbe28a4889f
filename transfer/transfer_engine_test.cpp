#include "transfer/transfer_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fake_file_system.h"

namespace {

struct Sent {
    uint8_t type;
    std::vector<uint8_t> payload;
};

class RecordingObserver : public TransferObserver {
  public:
    void transferChanged(const TransferView& view) override { views.push_back(view); }
    std::vector<TransferView> views;
};

std::vector<uint8_t> bytesOf(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
    return out;
}

Sha256Digest digestOf(const std::vector<uint8_t>& bytes) {
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.finish();
}

class TransferEngineTest : public ::testing::Test {
  public:
    TransferEngineTest()
        : engine(
              fs,
              clock,
              [this](uint8_t type, const std::vector<uint8_t>& p) {
                  sent.push_back({type, p});
                  return sendWorks;
              },
              observer) {
        engine.setPeerName("Sam");
    }

    void offer(uint32_t id, const std::vector<uint8_t>& file, const std::string& name) {
        offerRaw(fileOfferPayload(id, file.size(), digestOf(file), name));
    }
    void offerRaw(const std::vector<uint8_t>& p) { engine.onMessage(kFileOfferType, p.data(), p.size()); }
    void chunk(uint32_t id, uint64_t offset, const std::vector<uint8_t>& file, size_t size) {
        const auto p = fileChunkPayload(id, offset, file.data() + offset, size);
        engine.onMessage(kFileChunkType, p.data(), p.size());
    }
    void chunks(uint32_t id, const std::vector<uint8_t>& file, uint64_t from, uint64_t to) {
        for (uint64_t at = from; at < to; at += kFileChunkMax)
            chunk(id, at, file, static_cast<size_t>(std::min<uint64_t>(kFileChunkMax, to - at)));
    }
    void end(uint32_t id) {
        const auto p = fileEndPayload(id);
        engine.onMessage(kFileEndType, p.data(), p.size());
    }
    std::vector<Sent> of(uint8_t type) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (s.type == type)
                out.push_back(s);
        return out;
    }
    // The one FileCancel sent, as reason and text.
    std::pair<int, std::string> onlyCancel() const {
        const auto cancels = of(kFileCancelType);
        EXPECT_EQ(cancels.size(), 1u);
        if (cancels.empty())
            return {0, ""};
        // Read by hand: a refusal of a message without a usable id carries id 0, which the parser refuses.
        const auto& p = cancels[0].payload;
        EXPECT_GE(p.size(), kFileCancelHeaderSize);
        return {p[4], std::string(p.begin() + kFileCancelHeaderSize, p.end())};
    }
    std::string downloadsPath(const std::string& name) const { return joinPath(fs.downloads, name); }

    FakeFileSystem fs;
    FakeClock clock;
    RecordingObserver observer;
    std::vector<Sent> sent;
    bool sendWorks = true;
    TransferEngine engine;
};

TEST_F(TransferEngineTest, ReceivesAFileThroughATemporaryNameAndKeepsIt) {
    const auto file = bytesOf(3 * kFileChunkMax + 17);
    offer(7, file, "report.pdf");
    ASSERT_EQ(fs.inDownloads().size(), 1u);
    EXPECT_EQ(fs.inDownloads()[0], "~tova-00000007.partial");
    chunks(7, file, 0, file.size());
    EXPECT_TRUE(fs.inDownloads() == std::vector<std::string>{"~tova-00000007.partial"});
    end(7);
    EXPECT_TRUE(fs.inDownloads() == std::vector<std::string>{"report.pdf"});
    EXPECT_EQ(fs.files[downloadsPath("report.pdf")], file);
    EXPECT_TRUE(of(kFileCancelType).empty());
    // One acknowledgement per chunk, of what is written, and the last one says the file was kept.
    const auto acks = of(kFileAckType);
    ASSERT_EQ(acks.size(), 5u);
    FileAck ack;
    std::string error;
    ASSERT_TRUE(parseFileAck(acks[1].payload.data(), acks[1].payload.size(), ack, error));
    EXPECT_EQ(ack.written, 2 * kFileChunkMax);
    EXPECT_FALSE(ack.done);
    ASSERT_TRUE(parseFileAck(acks[4].payload.data(), acks[4].payload.size(), ack, error));
    EXPECT_EQ(ack.written, file.size());
    EXPECT_TRUE(ack.done);
    const TransferView& last = observer.views.back();
    EXPECT_EQ(last.state, TransferState::Done);
    EXPECT_EQ(last.path, downloadsPath("report.pdf"));
    EXPECT_EQ(last.peer, "Sam");
    EXPECT_EQ(last.done, file.size());
    EXPECT_EQ(engine.activeCount(), 0u);
}

TEST_F(TransferEngineTest, ANameInUseTakesTheNextNumberAndNothingIsOverwritten) {
    fs.files[downloadsPath("report.pdf")] = {1};
    fs.files[downloadsPath("report (1).pdf")] = {2};
    const auto file = bytesOf(100);
    offer(1, file, "report.pdf");
    chunks(1, file, 0, file.size());
    end(1);
    EXPECT_EQ(fs.files[downloadsPath("report.pdf")], std::vector<uint8_t>{1});
    EXPECT_EQ(fs.files[downloadsPath("report (1).pdf")], std::vector<uint8_t>{2});
    EXPECT_EQ(fs.files[downloadsPath("report (2).pdf")], file);
    EXPECT_EQ(observer.views.back().name, "report (2).pdf");
}

TEST_F(TransferEngineTest, RefusedOffersLeaveNothingAndSayWhy) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        FileCancelReason reason;
        std::string text;
    };
    const Sha256Digest d{};
    const std::vector<Case> cases = {
        {"bad name", fileOfferPayload(1, 10, d, "aux.txt"), FileCancelReason::BadName,
         "the name is a reserved device name"},
        {"path", fileOfferPayload(1, 10, d, "..\\x.exe"), FileCancelReason::BadName,
         "the name holds a path separator (/ or \\)"},
        {"empty file", fileOfferPayload(1, 0, d, "a.txt"), FileCancelReason::BadSize, "the file is empty"},
        {"over 2 GiB", fileOfferPayload(1, kFileSizeMax + 1, d, "a.txt"), FileCancelReason::BadSize,
         "the file is larger than 2 GiB"},
        {"negative", fileOfferPayload(1, uint64_t(-5), d, "a.txt"), FileCancelReason::BadSize,
         "the file is larger than 2 GiB"},
        {"agent's id", fileOfferPayload(kFileAgentIdBit | 1, 10, d, "a.txt"), FileCancelReason::BadMessage,
         "ids with the top bit set are the agent's own"},
        {"no name", fileOfferPayload(1, 10, d, ""), FileCancelReason::BadMessage, "the file has no name"},
        {"name over 1024 bytes", fileOfferPayload(1, 10, d, std::string(1025, 'a')), FileCancelReason::BadMessage,
         "the file's name is longer than 1024 bytes"},
        {"id 0", fileOfferPayload(0, 10, d, "a.txt"), FileCancelReason::BadMessage, "the transfer id is 0"},
        {"short", std::vector<uint8_t>(20), FileCancelReason::BadMessage, "the offer is too short"},
    };
    for (const Case& c : cases) {
        sent.clear();
        FakeFileSystem fresh;
        RecordingObserver watcher;
        TransferEngine e(
            fresh, clock,
            [this](uint8_t t, const std::vector<uint8_t>& p) {
                sent.push_back({t, p});
                return true;
            },
            watcher);
        e.onMessage(kFileOfferType, c.payload.data(), c.payload.size());
        const auto [reason, text] = onlyCancel();
        EXPECT_EQ(reason, static_cast<int>(c.reason)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_TRUE(fresh.files.empty()) << c.what;
        EXPECT_TRUE(watcher.views.empty()) << c.what;
        EXPECT_EQ(e.activeCount(), 0u) << c.what;
    }
}

TEST_F(TransferEngineTest, DownloadsThatCannotBeFoundOrWrittenIsACleanRefusal) {
    fs.downloadsKnown = false;
    offer(1, bytesOf(10), "a.txt");
    EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::CannotWrite));
    EXPECT_EQ(onlyCancel().second, "the Downloads folder cannot be found: SHGetKnownFolderPath failed (0x80070002)");
    sent.clear();
    fs.downloadsKnown = true;
    fs.downloadsWritable = false;
    offer(2, bytesOf(10), "a.txt");
    EXPECT_EQ(onlyCancel().second, "the Downloads folder cannot be written: access is denied (0x00000005)");
    EXPECT_TRUE(fs.files.empty());
}

TEST_F(TransferEngineTest, IdsAreUsedOnceAndASecondOfferEndsTheRunningOne) {
    const auto file = bytesOf(2 * kFileChunkMax);
    offer(3, file, "a.txt");
    chunk(3, 0, file, kFileChunkMax);
    offer(3, file, "b.txt");
    EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::DuplicateId));
    EXPECT_TRUE(fs.files.empty());  // the partial file of the first went too
    sent.clear();
    offer(3, file, "c.txt");  // an id that was used before, even by a transfer that ended
    EXPECT_EQ(onlyCancel(), std::make_pair(static_cast<int>(FileCancelReason::DuplicateId),
                                           std::string("that id was used by an earlier transfer")));
    EXPECT_TRUE(fs.files.empty());
}

TEST_F(TransferEngineTest, AtMostEightIncomingAtOnce) {
    for (uint32_t id = 1; id <= TransferEngine::kMaxActive; ++id)
        offer(id, bytesOf(10), "f" + std::to_string(id));
    EXPECT_TRUE(of(kFileCancelType).empty());
    offer(100, bytesOf(10), "nine");
    EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::Busy));
    EXPECT_EQ(engine.activeCount(), TransferEngine::kMaxActive);
}

// Each fault of a running incoming transfer: one FileCancel with its reason, the partial file removed, the row
// failed with the same text.
TEST_F(TransferEngineTest, FaultsOfARunningTransferRemoveThePartialFile) {
    const auto file = bytesOf(2 * kFileChunkMax + 10);
    using Act = std::function<void(TransferEngineTest&, uint32_t)>;
    struct Case {
        const char* what;
        Act act;
        FileCancelReason reason;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a gap", [&](TransferEngineTest& t, uint32_t id) { t.chunk(id, kFileChunkMax + 1, file, 5); },
         FileCancelReason::BadChunk,
         "a chunk at offset 262145 came where 262144 was due (out of order or overlapping)"},
        {"an overlap", [&](TransferEngineTest& t, uint32_t id) { t.chunk(id, kFileChunkMax - 1, file, 5); },
         FileCancelReason::BadChunk,
         "a chunk at offset 262143 came where 262144 was due (out of order or overlapping)"},
        {"the same chunk again", [&](TransferEngineTest& t, uint32_t id) { t.chunk(id, 0, file, kFileChunkMax); },
         FileCancelReason::BadChunk, "a chunk at offset 0 came where 262144 was due (out of order or overlapping)"},
        {"more than offered",
         [&](TransferEngineTest& t, uint32_t id) {
             t.chunks(id, file, kFileChunkMax, 2 * kFileChunkMax);
             auto longer = file;
             longer.resize(file.size() + 1);
             t.chunk(id, 2 * kFileChunkMax, longer, 11);
         },
         FileCancelReason::SizeMismatch, "more bytes came than the offer said"},
        {"fewer than offered", [&](TransferEngineTest& t, uint32_t id) { t.end(id); }, FileCancelReason::SizeMismatch,
         "the end came after 262144 of 524298 bytes"},
        {"another file's bytes",
         [&](TransferEngineTest& t, uint32_t id) {
             auto other = file;
             other.back() ^= 1;
             t.chunks(id, other, kFileChunkMax, other.size());
             t.end(id);
         },
         FileCancelReason::HashMismatch, "the file's SHA-256 does not match the offer"},
        {"a full disk",
         [&](TransferEngineTest& t, uint32_t id) {
             t.fs.diskRoom = 100;
             t.chunk(id, kFileChunkMax, file, kFileChunkMax);
             t.fs.diskRoom = UINT64_MAX;
         },
         FileCancelReason::DiskFull, "the user's disk is full"},
        {"a short chunk",
         [&](TransferEngineTest& t, uint32_t id) {
             std::vector<uint8_t> p = fileEndPayload(id);
             p.resize(11);
             t.engine.onMessage(kFileChunkType, p.data(), p.size());
         },
         FileCancelReason::BadChunk, "the chunk is too short"},
        {"an end of the wrong size",
         [&](TransferEngineTest& t, uint32_t id) {
             std::vector<uint8_t> p = fileEndPayload(id);
             p.push_back(0);
             t.engine.onMessage(kFileEndType, p.data(), p.size());
         },
         FileCancelReason::BadMessage, "the end is not 4 bytes long"},
        {"a window overrun", [&](TransferEngineTest& t, uint32_t id) { t.engine.onOverrun(id); },
         FileCancelReason::Window, "more than 4 MiB was sent without an acknowledgement"},
        {"the user's cancel", [&](TransferEngineTest& t, uint32_t id) { t.engine.cancel(id); },
         FileCancelReason::Cancelled, "cancelled by the user"},
    };
    uint32_t id = 0;
    for (const Case& c : cases) {
        ++id;  // ids are used once
        offer(id, file, "a.txt");
        chunk(id, 0, file, kFileChunkMax);
        ASSERT_EQ(fs.files.size(), 1u) << c.what;
        sent.clear();
        c.act(*this, id);
        const auto [reason, text] = onlyCancel();
        EXPECT_EQ(reason, static_cast<int>(c.reason)) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_TRUE(fs.files.empty()) << c.what;
        ASSERT_FALSE(observer.views.empty());
        EXPECT_EQ(observer.views.back().state, TransferState::Failed) << c.what;
        EXPECT_EQ(observer.views.back().text, c.text) << c.what;
        EXPECT_EQ(engine.activeCount(), 0u) << c.what;
        // Anything more about that id is answered as unknown, and writes nothing.
        sent.clear();
        chunk(id, 0, file, 10);
        EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::UnknownId)) << c.what;
        EXPECT_TRUE(fs.files.empty()) << c.what;
    }
}

TEST_F(TransferEngineTest, UnknownIdsAreAnsweredAndCancelsNever) {
    const auto file = bytesOf(10);
    chunk(9, 0, file, 10);
    EXPECT_EQ(onlyCancel(), std::make_pair(static_cast<int>(FileCancelReason::UnknownId),
                                           std::string("no file is on its way with that id")));
    sent.clear();
    end(9);
    EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::UnknownId));
    sent.clear();
    const auto ack = fileAckPayload(kFileAgentIdBit | 4, 0, false);
    engine.onMessage(kFileAckType, ack.data(), ack.size());
    EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::UnknownId));
    sent.clear();
    const auto cancel = fileCancelPayload(9, FileCancelReason::Cancelled, "x");
    engine.onMessage(kFileCancelType, cancel.data(), cancel.size());
    EXPECT_TRUE(sent.empty());
}

TEST_F(TransferEngineTest, TheTechniciansCancelRemovesThePartialFileWithoutAnAnswer) {
    const auto file = bytesOf(2 * kFileChunkMax);
    offer(1, file, "a.txt");
    chunk(1, 0, file, kFileChunkMax);
    sent.clear();
    const auto cancel = fileCancelPayload(1, FileCancelReason::Cancelled, "changed my mind");
    engine.onMessage(kFileCancelType, cancel.data(), cancel.size());
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(fs.files.empty());
    EXPECT_EQ(observer.views.back().text, "the technician's side stopped it: cancelled (changed my mind)");
}

TEST_F(TransferEngineTest, TheSessionsEndRemovesEveryPartialFileAndSendsNothing) {
    const auto file = bytesOf(2 * kFileChunkMax);
    offer(1, file, "a.txt");
    offer(2, file, "b.txt");
    chunk(1, 0, file, kFileChunkMax);
    fs.files["C:\\Users\\sam\\file.txt"] = bytesOf(kFileChunkMax * 3);
    engine.sendFile("C:\\Users\\sam\\file.txt");
    sent.clear();
    engine.endSession();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(fs.inDownloads().empty());
    EXPECT_EQ(engine.activeCount(), 0u);
    EXPECT_EQ(observer.views.back().text, "the session ended");
    offer(3, file, "c.txt");  // nothing starts after the end
    EXPECT_TRUE(fs.inDownloads().empty());
    EXPECT_FALSE(engine.pump());
}

TEST_F(TransferEngineTest, AStalledTransferFailsAfterAMinuteOfNothing) {
    const auto file = bytesOf(2 * kFileChunkMax);
    offer(1, file, "a.txt");
    clock.advance(TransferEngine::kStallMs - 1);
    chunk(1, 0, file, kFileChunkMax);  // progress starts the minute again
    clock.advance(TransferEngine::kStallMs - 1);
    engine.tick();
    EXPECT_EQ(engine.activeCount(), 1u);
    clock.advance(1);
    sent.clear();
    engine.tick();
    EXPECT_EQ(onlyCancel().first, static_cast<int>(FileCancelReason::Stalled));
    EXPECT_TRUE(fs.files.empty());
}

TEST_F(TransferEngineTest, RateAndTimeLeftFollowTheClock) {
    const auto file = bytesOf(8 * kFileChunkMax);
    offer(1, file, "a.txt");
    for (int i = 0; i < 4; ++i) {
        clock.advance(250);  // a chunk every 250 ms: 1 MiB/s
        chunk(1, i * kFileChunkMax, file, kFileChunkMax);
    }
    clock.advance(1000);
    engine.tick();
    const TransferView& v = observer.views.back();
    EXPECT_GT(v.bytesPerSecond, 0);
    EXPECT_LE(v.bytesPerSecond, 1 << 20);
    EXPECT_EQ(v.secondsLeft, static_cast<int64_t>((file.size() - v.done) / static_cast<uint64_t>(v.bytesPerSecond)));
}

TEST_F(TransferEngineTest, ProgressIsShownAtMostTenTimesASecond) {
    const auto file = bytesOf(8 * kFileChunkMax);
    offer(1, file, "a.txt");
    const size_t before = observer.views.size();
    for (int i = 0; i < 8; ++i)
        chunk(1, i * kFileChunkMax, file, kFileChunkMax);  // all in the same millisecond
    EXPECT_EQ(observer.views.size(), before);
    clock.advance(TransferEngine::kProgressIntervalMs);
    end(1);
    EXPECT_EQ(observer.views.back().state, TransferState::Done);
}

// --- the user's file to the technician ---

class OutgoingTest : public TransferEngineTest {
  protected:
    const std::string path = "C:\\Users\\sam\\Documents\\log.txt";
    uint32_t start(size_t size) {
        fs.files[path] = bytesOf(size, 9);
        engine.sendFile(path);
        while (engine.pump() && of(kFileOfferType).empty()) {
        }
        const auto offers = of(kFileOfferType);
        EXPECT_EQ(offers.size(), 1u);
        if (offers.empty())
            return 0;
        FileOffer o;
        std::string error;
        EXPECT_TRUE(parseFileOffer(offers[0].payload.data(), offers[0].payload.size(), o, error));
        EXPECT_EQ(o.size, size);
        EXPECT_EQ(o.sha256, digestOf(fs.files[path]));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.name), o.nameSize), "log.txt");
        EXPECT_TRUE(o.id & kFileAgentIdBit);
        return o.id;
    }
    void ack(uint32_t id, uint64_t written, bool done = false) {
        const auto p = fileAckPayload(id, written, done);
        engine.onMessage(kFileAckType, p.data(), p.size());
    }
    uint64_t chunkBytes() const {
        uint64_t n = 0;
        for (const Sent& s : of(kFileChunkType))
            n += s.payload.size() - kFileChunkHeaderSize;
        return n;
    }
};

TEST_F(OutgoingTest, SendsInChunksWithinTheWindowAndEndsWhenTheReceiverKeptIt) {
    const size_t size = 6 * (1 << 20) + 5;
    const uint32_t id = start(size);
    while (engine.pump()) {
    }
    EXPECT_EQ(chunkBytes(), kFileWindow);  // stops at the window
    for (const Sent& s : of(kFileChunkType))
        EXPECT_LE(s.payload.size() - kFileChunkHeaderSize, kFileChunkMax);
    ack(id, 1 << 20);
    while (engine.pump()) {
    }
    EXPECT_EQ(chunkBytes(), kFileWindow + (1 << 20));
    ack(id, chunkBytes());
    while (engine.pump()) {
    }
    EXPECT_EQ(chunkBytes(), size);
    ASSERT_EQ(of(kFileEndType).size(), 1u);
    // The chunks carry the file, in order.
    std::vector<uint8_t> got;
    for (const Sent& s : of(kFileChunkType)) {
        FileChunk c;
        std::string error;
        ASSERT_TRUE(parseFileChunk(s.payload.data(), s.payload.size(), c, error));
        EXPECT_EQ(c.offset, got.size());
        got.insert(got.end(), c.data, c.data + c.dataSize);
    }
    EXPECT_EQ(got, fs.files[path]);
    EXPECT_EQ(observer.views.back().state, TransferState::Checking);
    ack(id, size, true);
    EXPECT_EQ(observer.views.back().state, TransferState::Done);
    EXPECT_EQ(engine.activeCount(), 0u);
    EXPECT_TRUE(of(kFileCancelType).empty());
}

TEST_F(OutgoingTest, FilesGoOneAfterAnotherInTheOrderChosen) {
    const uint32_t first = start(2 * kFileChunkMax);
    fs.files["C:\\second.txt"] = bytesOf(100, 3);
    engine.sendFile("C:\\second.txt");
    while (engine.pump()) {
    }
    EXPECT_EQ(of(kFileOfferType).size(), 1u) << "the second waits while the first is being sent";
    ASSERT_EQ(of(kFileEndType).size(), 1u);
    // Sent but not yet confirmed: still the second waits. Once the receiver kept the first, it goes.
    ack(first, kFileChunkMax);
    while (engine.pump()) {
    }
    EXPECT_EQ(of(kFileOfferType).size(), 1u);
    ack(first, 2 * kFileChunkMax, true);
    while (engine.pump()) {
    }
    EXPECT_EQ(of(kFileOfferType).size(), 2u);
    EXPECT_EQ(of(kFileEndType).size(), 2u);
}

TEST_F(OutgoingTest, ChunksAndEndsForTheAgentsOwnFileAreUnknownIds) {
    const uint32_t id = start(3 * kFileChunkMax);
    sent.clear();
    const std::vector<uint8_t> data(10, 1);
    chunk(id, 0, data, 10);
    end(id);
    const auto cancels = of(kFileCancelType);
    ASSERT_EQ(cancels.size(), 2u);
    for (const Sent& c : cancels)
        EXPECT_EQ(c.payload[4], static_cast<uint8_t>(FileCancelReason::UnknownId));
    EXPECT_EQ(engine.activeCount(), 1u) << "the file being sent goes on";
}

TEST_F(OutgoingTest, AcknowledgementsThatLieEndTheTransfer) {
    for (int lie = 0; lie < 3; ++lie) {
        sent.clear();
        const uint32_t id = start(3 * kFileChunkMax);
        engine.pump();
        if (lie == 0)
            ack(id, kFileChunkMax + 1);  // more than was sent
        if (lie == 1)
            ack(id, 10, true);  // done before the end
        if (lie == 2) {
            ack(id, 100);
            ack(id, 50);  // backwards
        }
        EXPECT_EQ(onlyCancel(), std::make_pair(static_cast<int>(FileCancelReason::BadMessage),
                                               std::string("the acknowledgement does not match what was sent")))
            << lie;
        EXPECT_EQ(engine.activeCount(), 0u);
    }
}

TEST_F(OutgoingTest, FilesThatCannotGoAreRefusedHereAndNothingIsSent) {
    engine.sendFile("C:\\missing.txt");
    fs.files["C:\\empty.txt"] = {};
    engine.sendFile("C:\\empty.txt");
    while (engine.pump()) {
    }
    EXPECT_TRUE(sent.empty());
    ASSERT_GE(observer.views.size(), 2u);
    EXPECT_EQ(observer.views[0].text, "the file cannot be read: the file does not exist (0x00000002)");
    EXPECT_EQ(observer.views[1].text, "the file is empty");
}

TEST_F(OutgoingTest, TheTechniciansCancelAndALostConnectionStopIt) {
    const uint32_t id = start(3 * kFileChunkMax);
    engine.pump();
    const auto cancel = fileCancelPayload(id, FileCancelReason::DiskFull, "");
    engine.onMessage(kFileCancelType, cancel.data(), cancel.size());
    EXPECT_EQ(observer.views.back().text, "the technician's side stopped it: the disk is full");
    EXPECT_FALSE(engine.pump());
    sent.clear();
    start(3 * kFileChunkMax);
    sendWorks = false;
    engine.pump();
    EXPECT_EQ(observer.views.back().text, "the session ended");
    EXPECT_EQ(engine.activeCount(), 0u);
}

}  // namespace
