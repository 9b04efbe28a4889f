#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sha256.h"
#include "transfer/file_message.h"
#include "transfer/file_system.h"

enum class TransferDirection { Incoming, Outgoing };

enum class TransferState {
    Preparing,  // outgoing: the file's SHA-256 is being computed
    Moving,     // bytes are on their way
    Checking,   // outgoing: every byte was sent; the receiver has not confirmed yet
    Done,       // incoming: kept in Downloads (`path`); outgoing: the receiver kept it
    Failed,     // ended by a fault, or cancelled by either side; `text` says which
};

// What the window shows of one transfer.
struct TransferView {
    uint32_t id = 0;
    TransferDirection direction = TransferDirection::Incoming;
    std::string name;
    std::string peer;  // incoming: the technician's name
    uint64_t size = 0;
    uint64_t done = 0;  // bytes written (incoming) or acknowledged (outgoing)
    TransferState state = TransferState::Moving;
    std::string text;            // why it failed
    std::string path;            // incoming, Done: where the file is
    int64_t bytesPerSecond = 0;  // 0 while unknown
    int64_t secondsLeft = -1;    // -1 while unknown
};

class TransferObserver {
  public:
    virtual ~TransferObserver() = default;
    // On the engine's thread, on every change of state and at most every kProgressIntervalMs for progress.
    virtual void transferChanged(const TransferView& view) = 0;
};

// Sends one message; false when the connection is gone.
using TransferSend = std::function<bool(uint8_t type, const std::vector<uint8_t>& payload)>;

// Both directions of the file transfers of one session, as a state machine without threads of its own: the
// transfer thread (TransferWorker) calls every method. Incoming files are written to a temporary name in the
// Downloads folder and renamed to their own name (or "name (1).ext" and on) once complete and their SHA-256
// matches; anything that ends otherwise is removed. Every fault of the sender is answered with one FileCancel
// that says why; a FileCancel itself is never answered.
class TransferEngine {
  public:
    static constexpr size_t kMaxActive = 8;  // per direction
    static constexpr int64_t kStallMs = 60000;
    static constexpr int64_t kProgressIntervalMs = 100;

    TransferEngine(FileSystem& files, Clock& clock, TransferSend send, TransferObserver& observer);
    ~TransferEngine();

    void setPeerName(const std::string& name) { peerName_ = name; }

    // One file message from the technician's side.
    void onMessage(uint8_t type, const uint8_t* payload, size_t size);
    // The worker could not queue a chunk of `id`: its sender ran past the window.
    void onOverrun(uint32_t id);
    // The user chose a file to send.
    void sendFile(const std::string& path);
    // The user cancelled a transfer.
    void cancel(uint32_t id);
    // The session is over: every transfer fails and partial files are removed; nothing is sent.
    void endSession();
    // Stalled transfers fail. Call now and then.
    void tick();
    // One step of outgoing work: 1 MiB of hashing or one chunk of the oldest file that is not sent yet (files go
    // one after another); true when it did something.
    bool pump();

    size_t activeCount() const;

  private:
    struct Transfer;

    void onOffer(const uint8_t* payload, size_t size);
    void onChunk(const uint8_t* payload, size_t size);
    void onEnd(const uint8_t* payload, size_t size);
    void onCancel(const uint8_t* payload, size_t size);
    void onAck(const uint8_t* payload, size_t size);
    void refuse(uint32_t id, FileCancelReason reason, const std::string& text);
    // Ends `t` as failed: removes its partial file, tells the other side (unless `tell` is false), shows
    // `text`, and forgets it.
    void fail(Transfer& t, FileCancelReason reason, const std::string& text, bool tell = true);
    void finishIncoming(Transfer& t);
    bool stepOutgoing(Transfer& t);
    void notify(Transfer& t, bool force);
    bool send(uint8_t type, const std::vector<uint8_t>& payload);
    Transfer* find(uint32_t id);

    FileSystem& files_;
    Clock& clock_;
    TransferSend send_;
    TransferObserver& observer_;
    std::string peerName_;
    std::map<uint32_t, std::unique_ptr<Transfer>> active_;
    std::set<uint32_t> usedIncomingIds_;
    uint32_t nextOutgoingId_ = 1;
    bool ended_ = false;
    std::vector<uint8_t> buffer_;
};

// The words for a reason, as the window shows it after "The technician cancelled: " and the like.
const char* cancelReasonText(uint8_t reason);
