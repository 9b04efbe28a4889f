// The receive loop fed with an arbitrary stream of messages, as a hostile server could send them. The input
// is cut into messages of [type byte][16-bit big-endian payload length][payload]; a short tail ends the
// stream as a closed connection does.
//
// One injector serves every input, as one serves a whole session: its thread is started once (a thread per
// input would be most of the run's time). Each input waits until every record of the InputEvents messages
// the loop took was injected, so what an input posted is injected while that input runs.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "input/input_injector.h"
#include "input/input_sink.h"
#include "input/parse_input_events.h"
#include "session/receive_loop.h"

namespace {

class StreamTransport : public tova::Transport {
  public:
    StreamTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool send(uint8_t, const std::string&, std::string&) override { std::abort(); }
    bool sendBytes(uint8_t, const uint8_t*, size_t, std::string&) override { std::abort(); }
    bool sendMessage(const uint8_t*, size_t, std::string&) override { std::abort(); }
    bool receive(uint8_t& type, std::vector<uint8_t>& payload, bool& closed, std::string& error) override {
        closed = false;
        payload.clear();
        if (size_ - offset_ < 3) {
            closed = true;
            return false;
        }
        type = data_[offset_];
        size_t length = static_cast<size_t>(data_[offset_ + 1]) << 8 | data_[offset_ + 2];
        offset_ += 3;
        if (length > size_ - offset_)
            length = size_ - offset_;
        if (type == 0xFF) {
            error = "receive failed (0x00002efe)";
            return false;
        }
        payload.assign(data_ + offset_, data_ + offset_ + length);
        offset_ += length;
        if (type == 24 && parseInputEvents(payload.data(), payload.size(), events_))  // InputEvents
            records += events_.size();
        return true;
    }
    void close() override {}
    bool isOpen() const override { return true; }

    // The records of the well-formed InputEvents messages handed to the loop.
    uint64_t records = 0;

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    std::vector<InputEvent> events_;
};

class CountingSink : public InputSink {
  public:
    uint64_t inject(const InputBatch& batch, const InputTarget&) override {
        if (batch.empty() || batch.size() > 64)
            std::abort();
        return batch.size();
    }
    void releaseHeld() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamTransport transport(data, size);
    SessionControl control;
    size_t callbackBytes = 0;
    control.onSupportCode = [&](const std::string& s) { callbackBytes += s.size(); };
    control.onTechnicianChat = [&](const std::string& s) { callbackBytes += s.size(); };
    control.onTechnicianJoined = [&](const std::string& s) {
        if (s.size() > kMaxNameBytes)
            std::abort();
        callbackBytes += s.size();
    };
    static CountingSink sink;
    static InputInjector injector(&sink);
    static const bool started = [] {
        std::string error;
        return injector.start(error);
    }();
    if (!started)
        std::abort();
    const uint64_t injectedBefore = injector.injectedCount();
    receiveLoop(transport, control, injector);
    // A batch lost on the way never arrives: libFuzzer's -timeout reports the hang.
    while (injector.injectedCount() != injectedBefore + transport.records)
        std::this_thread::yield();
    if (!control.receiveEnded)
        std::abort();
    {
        std::lock_guard lock(control.clipboardLock);
        if (control.pendingClipboard.size() > kClipboardMaxBytes)
            std::abort();
    }
    if (control.technicianName.size() > kMaxNameBytes)
        std::abort();
    return 0;
}
