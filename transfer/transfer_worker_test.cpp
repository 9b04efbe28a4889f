#include "transfer/transfer_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "testing/fake_clock.h"
#include "testing/fake_file_system.h"

namespace {

class LockedObserver : public TransferObserver {
  public:
    void transferChanged(const TransferView& view) override {
        std::lock_guard lock(mutex);
        views.push_back(view);
    }
    std::mutex mutex;
    std::vector<TransferView> views;
};

Sha256Digest digestOf(const std::vector<uint8_t>& bytes) {
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.finish();
}

// Waits for `done` on the test's own thread, bounded so a fault fails rather than hangs.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 5000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(TransferWorker, ChunksPastTheWindowAreDroppedAndTheTransferFails) {
    FakeFileSystem fs;
    FakeClock clock;
    LockedObserver observer;
    std::mutex sentLock;
    std::vector<uint8_t> sentTypes;
    std::vector<std::vector<uint8_t>> sentPayloads;
    std::atomic<bool> over{false};
    TransferWorker worker(
        fs, clock,
        [&](uint8_t t, const std::vector<uint8_t>& p) {
            std::lock_guard lock(sentLock);
            sentTypes.push_back(t);
            sentPayloads.push_back(p);
            return true;
        },
        observer, [&] { return over.load(); }, [] { return std::string("Sam"); });
    // Queue everything before the thread starts, as a sender that ignores the acknowledgements would.
    const std::vector<uint8_t> file(8 << 20, 5);
    worker.post(kFileOfferType, fileOfferPayload(1, file.size(), digestOf(file), "big.bin"));
    for (size_t at = 0; at < file.size(); at += kFileChunkMax)
        worker.post(kFileChunkType, fileChunkPayload(1, at, file.data() + at, kFileChunkMax));
    std::string error;
    ASSERT_TRUE(worker.start(error)) << error;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(sentLock);
        for (size_t i = 0; i < sentTypes.size(); ++i)
            if (sentTypes[i] == kFileCancelType)
                return true;
        return false;
    }));
    worker.stop();
    FileCancel cancel;
    for (size_t i = 0; i < sentTypes.size(); ++i) {
        if (sentTypes[i] == kFileCancelType) {
            ASSERT_TRUE(parseFileCancel(sentPayloads[i].data(), sentPayloads[i].size(), cancel, error));
        }
    }
    EXPECT_EQ(cancel.reason, static_cast<uint8_t>(FileCancelReason::Window));
    EXPECT_TRUE(fs.files.empty());
    EXPECT_EQ(observer.views.front().peer, "Sam");
}

TEST(TransferWorker, TheSessionsEndRemovesPartialFiles) {
    FakeFileSystem fs;
    FakeClock clock;
    LockedObserver observer;
    std::atomic<bool> over{false};
    TransferWorker worker(
        fs, clock, [](uint8_t, const std::vector<uint8_t>&) { return true; }, observer, [&] { return over.load(); },
        {});
    std::string error;
    ASSERT_TRUE(worker.start(error));
    const std::vector<uint8_t> file(1000, 1);
    worker.post(kFileOfferType, fileOfferPayload(1, file.size(), digestOf(file), "a.txt"));
    worker.post(kFileChunkType, fileChunkPayload(1, 0, file.data(), 10));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(observer.mutex);
        return !observer.views.empty();
    }));
    over = true;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(observer.mutex);
        return observer.views.back().state == TransferState::Failed;
    }));
    worker.stop();
    EXPECT_TRUE(fs.files.empty());
    EXPECT_EQ(observer.views.back().text, "the session ended");
}

}  // namespace
