#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/scheduling_point.h"
#include "transport/outgoing_message.h"
#include "transport/transport.h"

// A transport whose inbound messages are scripted and whose outbound messages are recorded. receive()
// blocks until a scripted message, a scripted failure or close(), like the real one.
class FakeTransport : public tova::Transport {
  public:
    struct Message {
        uint8_t type;
        std::string payload;
    };

    bool send(uint8_t type, const std::string& payload, std::string& error) override {
        return sendBytes(type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), error);
    }
    bool sendBytes(uint8_t type, const uint8_t* data, size_t length, std::string& error) override {
        if (onSend)
            onSend(type);
        std::lock_guard lock(mutex_);
        if (!open_) {
            error = "not connected";
            return false;
        }
        if (length > tova::kMaxSendPayload) {
            error = "message too large";
            return false;
        }
        return recordSend(type, data, length, error);
    }
    bool sendMessage(const uint8_t* message, size_t length, std::string& error) override {
        if (onSend && length > 0)
            onSend(message[0]);
        std::lock_guard lock(mutex_);
        if (!open_) {
            error = "not connected";
            return false;
        }
        if (!tova::checkOutgoingMessage(length, error))
            return false;
        ++wholeMessageSends_;
        return recordSend(message[0], message + 1, length - 1, error);
    }
    bool receive(uint8_t& type, std::vector<uint8_t>& payload, bool& closed, std::string& error) override {
        schedulingPoint();
        std::unique_lock lock(mutex_);
        closed = false;
        payload.clear();
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !open_ || !inbound_.empty(); });
        --waiting_;
        if (inbound_.empty()) {
            closed = true;
            lock.unlock();
            schedulingPoint();
            if (onReceiveClosed)
                onReceiveClosed();
            return false;
        }
        Inbound next = std::move(inbound_.front());
        inbound_.pop_front();
        if (!next.error.empty()) {
            error = next.error;
            return false;
        }
        type = next.message.type;
        payload.assign(next.message.payload.begin(), next.message.payload.end());
        return true;
    }
    void close() override {
        schedulingPoint();
        {
            std::lock_guard lock(mutex_);
            ++closeCalls_;
            open_ = false;
            changed_.notify_all();
        }
        schedulingPoint();
        if (onClose)
            onClose();
    }
    bool isOpen() const override {
        std::lock_guard lock(mutex_);
        return open_;
    }

    // Set before any thread uses the transport. onClose runs at every close(), on the closing thread;
    // onReceiveClosed on the receiving thread, just before a receive() that the close ended returns; onSend
    // with the message's type at the start of every send, on the sending thread.
    std::function<void()> onClose;
    std::function<void()> onReceiveClosed;
    std::function<void(uint8_t type)> onSend;

    void deliver(uint8_t type, std::string payload = {}) {
        schedulingPoint();
        std::lock_guard lock(mutex_);
        inbound_.push_back({{type, std::move(payload)}, {}});
        changed_.notify_all();
    }
    void deliverError(std::string error) {
        std::lock_guard lock(mutex_);
        inbound_.push_back({{}, std::move(error)});
        changed_.notify_all();
    }
    // Blocks until the receiving thread has taken every delivered message and waits for the next one. Gives up
    // after kIdleTimeout and returns false, so that a receiver that ended (or hangs) fails the test's checks
    // instead of hanging the test.
    static constexpr std::chrono::seconds kIdleTimeout{10};
    bool waitReceiverIdle() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kIdleTimeout, [&] { return !open_ || (inbound_.empty() && waiting_ > 0); });
    }
    // Sends of `type` fail once `okCount` of them have gone out.
    void failSendsOfType(uint8_t type, int okCount, std::string error) {
        std::lock_guard lock(mutex_);
        failType_ = type;
        failAfter_ = okCount;
        sendError_ = std::move(error);
    }
    std::vector<Message> sentOfType(uint8_t type) const {
        std::lock_guard lock(mutex_);
        std::vector<Message> out;
        for (const auto& m : sent_)
            if (m.type == type)
                out.push_back(m);
        return out;
    }
    void failSends(std::string error) {
        std::lock_guard lock(mutex_);
        failSends_ = true;
        sendError_ = std::move(error);
    }
    std::vector<Message> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    int closeCalls() const {
        std::lock_guard lock(mutex_);
        return closeCalls_;
    }
    // Sends that came as whole messages through sendMessage (recorded in sent() like the others).
    int wholeMessageSends() const {
        std::lock_guard lock(mutex_);
        return wholeMessageSends_;
    }

  private:
    // Requires mutex_.
    bool recordSend(uint8_t type, const uint8_t* data, size_t length, std::string& error) {
        if (failSends_ || (failType_ == int(type) && failAfter_-- <= 0)) {
            error = sendError_;
            return false;
        }
        sent_.push_back({type, std::string(reinterpret_cast<const char*>(data), length)});
        return true;
    }

    struct Inbound {
        Message message;
        std::string error;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool failSends_ = false;
    int failType_ = -1;
    int failAfter_ = 0;
    int waiting_ = 0;
    std::string sendError_;
    std::deque<Inbound> inbound_;
    std::vector<Message> sent_;
    int closeCalls_ = 0;
    int wholeMessageSends_ = 0;
};
