#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transfer/transfer_engine.h"

// The transfer thread: owns a TransferEngine and does all its disk and send work, so that neither the receive
// thread nor the session loop ever waits on a file.
//
// post() is called by the receive thread, sendFile() and cancel() by the window's thread; each only queues and
// returns. What may wait in the queue is bounded: per incoming transfer the window (4 MiB) and one chunk, in all
// kQueueLimit bytes; a chunk beyond either is dropped and its transfer fails (its sender ran past the window).
// `sessionOver` is asked on the thread about ten times a second; once it answers true every transfer fails and
// partial files are removed. stop() (or the destructor) does the same and joins the thread.
class TransferWorker {
  public:
    static constexpr size_t kQueueLimit = 40 << 20;

    TransferWorker(FileSystem& files,
                   Clock& clock,
                   TransferSend send,
                   TransferObserver& observer,
                   std::function<bool()> sessionOver,
                   std::function<std::string()> peerName);
    ~TransferWorker();
    TransferWorker(const TransferWorker&) = delete;
    TransferWorker& operator=(const TransferWorker&) = delete;

    // Starts the thread; false (with `error`) when it cannot be started.
    [[nodiscard]] bool start(std::string& error);
    void post(uint8_t type, std::vector<uint8_t>&& payload);
    void sendFile(const std::string& path);
    void cancel(uint32_t id);
    void stop();

  private:
    struct Command {
        enum Kind { Message, SendFile, Cancel, Overrun } kind = Message;
        uint8_t type = 0;
        std::vector<uint8_t> payload;
        std::string path;
        uint32_t id = 0;
    };

    void run();
    void push(Command&& command);

    TransferEngine engine_;
    std::function<bool()> sessionOver_;
    std::function<std::string()> peerName_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> queue_;               // under mutex_
    size_t queuedBytes_ = 0;                  // under mutex_
    std::map<uint32_t, uint64_t> queuedPer_;  // chunk bytes waiting per id, under mutex_
    std::set<uint32_t> overrun_;              // ids whose chunks were dropped, under mutex_
    bool stopping_ = false;                   // under mutex_
    std::thread thread_;
};
