#include "transfer/transfer_worker.h"

#include <chrono>
#include <exception>

#include "base/scheduling_point.h"
#include "base/thread_entry.h"

TransferWorker::TransferWorker(FileSystem& files,
                               Clock& clock,
                               TransferSend send,
                               TransferObserver& observer,
                               std::function<bool()> sessionOver,
                               std::function<std::string()> peerName)
    : engine_(files, clock, std::move(send), observer),
      sessionOver_(std::move(sessionOver)),
      peerName_(std::move(peerName)) {}

TransferWorker::~TransferWorker() {
    stop();
}

bool TransferWorker::start(std::string& error) {
    try {
        thread_ = std::thread([this] { runThreadBody("transfer", [this] { run(); }); });
        return true;
    } catch (const std::exception& e) {
        error = std::string("the transfer thread cannot be started: ") + e.what();
        return false;
    }
}

void TransferWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    engine_.endSession();
}

void TransferWorker::push(Command&& command) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        queuedBytes_ += command.payload.size();
        queue_.push_back(std::move(command));
    }
    schedulingPoint();
    wake_.notify_one();
}

void TransferWorker::post(uint8_t type, std::vector<uint8_t>&& payload) {
    if (type == kFileChunkType) {
        const uint32_t id = fileMessageId(payload.data(), payload.size());
        std::lock_guard lock(mutex_);
        uint64_t& waiting = queuedPer_[id];
        if (overrun_.count(id) || waiting + payload.size() > kFileWindow + kFileChunkMax + kFileChunkHeaderSize ||
            queuedBytes_ + payload.size() > kQueueLimit) {
            if (waiting == 0)
                queuedPer_.erase(id);
            if (overrun_.insert(id).second) {
                Command note;
                note.kind = Command::Overrun;
                note.id = id;
                queue_.push_back(std::move(note));
            }
            wake_.notify_one();
            return;
        }
        waiting += payload.size();
    }
    Command command;
    command.type = type;
    command.payload = std::move(payload);
    push(std::move(command));
}

void TransferWorker::sendFile(const std::string& path) {
    Command command;
    command.kind = Command::SendFile;
    command.path = path;
    push(std::move(command));
}

void TransferWorker::cancel(uint32_t id) {
    Command command;
    command.kind = Command::Cancel;
    command.id = id;
    push(std::move(command));
}

void TransferWorker::run() {
    bool sessionEnded = false;
    for (;;) {
        std::deque<Command> batch;
        bool busy = false;
        {
            std::unique_lock lock(mutex_);
            if (stopping_)
                break;
            batch.swap(queue_);
            queuedBytes_ = 0;
        }
        for (Command& c : batch) {
            switch (c.kind) {
                case Command::Message:
                    if (c.type == kFileChunkType) {
                        const uint32_t id = fileMessageId(c.payload.data(), c.payload.size());
                        std::lock_guard lock(mutex_);
                        if (auto it = queuedPer_.find(id);
                            it != queuedPer_.end() &&
                            (it->second -= std::min<uint64_t>(it->second, c.payload.size())) == 0)
                            queuedPer_.erase(it);
                    }
                    if (peerName_ && c.type == kFileOfferType)
                        engine_.setPeerName(peerName_());
                    engine_.onMessage(c.type, c.payload.data(), c.payload.size());
                    break;
                case Command::SendFile:
                    engine_.sendFile(c.path);
                    break;
                case Command::Cancel:
                    engine_.cancel(c.id);
                    break;
                case Command::Overrun:
                    engine_.onOverrun(c.id);
                    break;
            }
            busy = true;
        }
        if (!sessionEnded && sessionOver_ && sessionOver_()) {
            sessionEnded = true;
            engine_.endSession();
        }
        engine_.tick();
        busy = engine_.pump() || busy;
        if (!busy) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_ || !queue_.empty(); });
        }
    }
}
