// The receive loop fed with an arbitrary stream of messages, as a hostile server could send them. The input
// is cut into messages of [type byte][16-bit big-endian payload length][payload]; a short tail ends the
// stream as a closed connection does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/input_injector.h"
#include "input/input_sink.h"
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
        return true;
    }
    void close() override {}
    bool isOpen() const override { return true; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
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
    CountingSink sink;
    InputInjector injector(&sink);
    std::string error;
    if (!injector.start(error))
        std::abort();
    receiveLoop(transport, control, injector);
    injector.stop();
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
