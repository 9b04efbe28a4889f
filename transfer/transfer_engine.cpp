#include "transfer/transfer_engine.h"

#include <algorithm>

#include "transfer/file_name.h"

namespace {

constexpr size_t kHashStep = 1 << 20;
constexpr int kMaxNumberedNames = 999;
constexpr int64_t kRateSpanMs = 2000;

std::string hex32(uint32_t v) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int shift = 28; shift >= 0; shift -= 4)
        out += kHex[(v >> shift) & 15];
    return out;
}

}  // namespace

struct TransferEngine::Transfer {
    TransferView view;
    Sha256 hash;
    Sha256Digest expected{};
    // incoming
    std::string folder;
    std::string tempPath;
    std::unique_ptr<WritableFile> out;
    uint64_t received = 0;
    // outgoing
    std::string sourcePath;
    std::unique_ptr<ReadableFile> in;
    uint64_t hashed = 0;
    uint64_t sent = 0;
    uint64_t acked = 0;
    // time
    int64_t lastMoveMs = 0;
    int64_t lastNotifyMs = 0;
    int64_t rateMarkMs = 0;
    uint64_t rateMarkBytes = 0;
};

const char* cancelReasonText(uint8_t reason) {
    switch (static_cast<FileCancelReason>(reason)) {
        case FileCancelReason::Cancelled:
            return "cancelled";
        case FileCancelReason::BadName:
            return "the name is not allowed";
        case FileCancelReason::BadSize:
            return "the size is not allowed";
        case FileCancelReason::BadChunk:
            return "a piece of the file came out of order";
        case FileCancelReason::UnknownId:
            return "no such transfer";
        case FileCancelReason::DuplicateId:
            return "the transfer's number was used twice";
        case FileCancelReason::DiskFull:
            return "the disk is full";
        case FileCancelReason::CannotWrite:
            return "the file cannot be written";
        case FileCancelReason::HashMismatch:
            return "the file arrived damaged";
        case FileCancelReason::SizeMismatch:
            return "the file arrived incomplete";
        case FileCancelReason::Window:
            return "too much was sent at once";
        case FileCancelReason::Busy:
            return "too many files at once";
        case FileCancelReason::BadMessage:
            return "a message of the transfer was malformed";
        case FileCancelReason::SessionEnded:
            return "the session ended";
        case FileCancelReason::Stalled:
            return "nothing arrived for a minute";
        case FileCancelReason::CannotRead:
            return "the file cannot be read";
    }
    return "stopped for an unknown reason";
}

TransferEngine::TransferEngine(FileSystem& files, Clock& clock, TransferSend send, TransferObserver& observer)
    : files_(files), clock_(clock), send_(std::move(send)), observer_(observer) {}

TransferEngine::~TransferEngine() {
    endSession();
}

size_t TransferEngine::activeCount() const {
    return active_.size();
}

TransferEngine::Transfer* TransferEngine::find(uint32_t id) {
    const auto it = active_.find(id);
    return it == active_.end() ? nullptr : it->second.get();
}

bool TransferEngine::send(uint8_t type, const std::vector<uint8_t>& payload) {
    return send_ && send_(type, payload);
}

void TransferEngine::refuse(uint32_t id, FileCancelReason reason, const std::string& text) {
    (void)send(kFileCancelType, fileCancelPayload(id, reason, text));
}

void TransferEngine::notify(Transfer& t, bool force) {
    const int64_t now = clock_.nowMs();
    if (!force && now - t.lastNotifyMs < kProgressIntervalMs)
        return;
    t.lastNotifyMs = now;
    if (now - t.rateMarkMs >= kRateSpanMs / 4 && t.view.state == TransferState::Moving) {
        const uint64_t moved = t.view.done - t.rateMarkBytes;
        const int64_t rate = static_cast<int64_t>(moved * 1000 / static_cast<uint64_t>(now - t.rateMarkMs));
        // A short span gives the first figure; after that the rate follows the last two seconds.
        t.view.bytesPerSecond = t.view.bytesPerSecond == 0 ? rate : (t.view.bytesPerSecond + rate) / 2;
        if (now - t.rateMarkMs >= kRateSpanMs) {
            t.rateMarkMs = now;
            t.rateMarkBytes = t.view.done;
        }
    }
    t.view.secondsLeft =
        t.view.bytesPerSecond > 0
            ? static_cast<int64_t>((t.view.size - t.view.done) / static_cast<uint64_t>(t.view.bytesPerSecond))
            : -1;
    if (t.view.state == TransferState::Done)
        t.view.secondsLeft = 0;
    observer_.transferChanged(t.view);
}

void TransferEngine::fail(Transfer& t, FileCancelReason reason, const std::string& text, bool tell) {
    const uint32_t id = t.view.id;
    if (tell)
        refuse(id, reason, text);
    t.out.reset();  // closes the handle, so the partial file can go
    t.in.reset();
    if (!t.tempPath.empty())
        (void)files_.remove(t.tempPath);
    t.view.state = TransferState::Failed;
    t.view.text = text;
    t.view.bytesPerSecond = 0;
    notify(t, true);
    active_.erase(id);
}

void TransferEngine::onMessage(uint8_t type, const uint8_t* payload, size_t size) {
    if (ended_)
        return;
    switch (type) {
        case kFileOfferType:
            onOffer(payload, size);
            break;
        case kFileChunkType:
            onChunk(payload, size);
            break;
        case kFileEndType:
            onEnd(payload, size);
            break;
        case kFileCancelType:
            onCancel(payload, size);
            break;
        case kFileAckType:
            onAck(payload, size);
            break;
        default:
            break;
    }
}

void TransferEngine::onOffer(const uint8_t* payload, size_t size) {
    FileOffer offer;
    std::string error;
    if (!parseFileOffer(payload, size, offer, error)) {
        const uint32_t id = fileMessageId(payload, size);
        if (Transfer* t = find(id); t && t->view.direction == TransferDirection::Incoming)
            return fail(*t, FileCancelReason::BadMessage, error);
        return refuse(id, FileCancelReason::BadMessage, error);
    }
    if (offer.id & kFileAgentIdBit)
        return refuse(offer.id, FileCancelReason::BadMessage, "ids with the top bit set are the agent's own");
    if (Transfer* t = find(offer.id))
        return fail(*t, FileCancelReason::DuplicateId, "a second offer came with the id of a running transfer");
    if (!usedIncomingIds_.insert(offer.id).second)
        return refuse(offer.id, FileCancelReason::DuplicateId, "that id was used by an earlier transfer");
    std::string name;
    if (!checkFileName(offer.name, offer.nameSize, name, error))
        return refuse(offer.id, FileCancelReason::BadName, error);
    if (offer.size == 0)
        return refuse(offer.id, FileCancelReason::BadSize, "the file is empty");
    if (offer.size > kFileSizeMax)
        return refuse(offer.id, FileCancelReason::BadSize, "the file is larger than 2 GiB");
    const size_t incoming = static_cast<size_t>(std::count_if(active_.begin(), active_.end(), [](const auto& e) {
        return e.second->view.direction == TransferDirection::Incoming;
    }));
    if (incoming >= kMaxActive)
        return refuse(offer.id, FileCancelReason::Busy, "8 files are on their way already");

    auto t = std::make_unique<Transfer>();
    t->view.id = offer.id;
    t->view.direction = TransferDirection::Incoming;
    t->view.name = name;
    t->view.peer = peerName_;
    t->view.size = offer.size;
    t->expected = offer.sha256;
    if (!files_.downloadsFolder(t->folder, error))
        return refuse(offer.id, FileCancelReason::CannotWrite, "the Downloads folder cannot be found: " + error);
    for (int attempt = 0; attempt < 100 && !t->out; ++attempt) {
        std::string temp = "~tova-";
        temp += hex32(offer.id);
        if (attempt > 0) {
            temp += '-';
            temp += std::to_string(attempt);
        }
        temp += ".partial";
        t->tempPath = joinPath(t->folder, temp);
        bool exists = false;
        t->out = files_.createNew(t->tempPath, exists, error);
        if (!t->out && !exists)
            break;
    }
    if (!t->out)
        return refuse(offer.id, FileCancelReason::CannotWrite, "the Downloads folder cannot be written: " + error);
    const int64_t now = clock_.nowMs();
    t->lastMoveMs = t->rateMarkMs = now;
    Transfer& ref = *t;
    active_.emplace(offer.id, std::move(t));
    notify(ref, true);
}

void TransferEngine::onChunk(const uint8_t* payload, size_t size) {
    FileChunk chunk;
    std::string error;
    const bool parsed = parseFileChunk(payload, size, chunk, error);
    const uint32_t id = parsed ? chunk.id : fileMessageId(payload, size);
    Transfer* t = find(id);
    if (!t || t->view.direction != TransferDirection::Incoming)
        return refuse(id, parsed ? FileCancelReason::UnknownId : FileCancelReason::BadMessage,
                      parsed ? "no file is on its way with that id" : error);
    if (!parsed)
        return fail(*t, FileCancelReason::BadChunk, error);
    if (chunk.offset != t->received)
        return fail(*t, FileCancelReason::BadChunk,
                    "a chunk at offset " + std::to_string(chunk.offset) + " came where " + std::to_string(t->received) +
                        " was due (out of order or overlapping)");
    if (chunk.dataSize > t->view.size - t->received)
        return fail(*t, FileCancelReason::SizeMismatch, "more bytes came than the offer said");
    switch (t->out->write(chunk.data, chunk.dataSize, error)) {
        case WriteOutcome::Written:
            break;
        case WriteOutcome::DiskFull:
            return fail(*t, FileCancelReason::DiskFull, "the user's disk is full");
        case WriteOutcome::Failed:
            return fail(*t, FileCancelReason::CannotWrite, "the file cannot be written: " + error);
    }
    t->hash.update(chunk.data, chunk.dataSize);
    t->received += chunk.dataSize;
    t->view.done = t->received;
    t->lastMoveMs = clock_.nowMs();
    (void)send(kFileAckType, fileAckPayload(id, t->received, false));
    notify(*t, false);
}

void TransferEngine::onEnd(const uint8_t* payload, size_t size) {
    uint32_t id = 0;
    std::string error;
    const bool parsed = parseFileEnd(payload, size, id, error);
    if (!parsed)
        id = fileMessageId(payload, size);
    Transfer* t = find(id);
    if (!t || t->view.direction != TransferDirection::Incoming)
        return refuse(id, parsed ? FileCancelReason::UnknownId : FileCancelReason::BadMessage,
                      parsed ? "no file is on its way with that id" : error);
    if (!parsed)
        return fail(*t, FileCancelReason::BadMessage, error);
    if (t->received != t->view.size)
        return fail(
            *t, FileCancelReason::SizeMismatch,
            "the end came after " + std::to_string(t->received) + " of " + std::to_string(t->view.size) + " bytes");
    finishIncoming(*t);
}

void TransferEngine::finishIncoming(Transfer& t) {
    std::string error;
    const bool closed = t.out->close(error);
    t.out.reset();
    if (!closed)
        return fail(t, FileCancelReason::CannotWrite, "the file cannot be written: " + error);
    if (t.hash.finish() != t.expected)
        return fail(t, FileCancelReason::HashMismatch, "the file's SHA-256 does not match the offer");
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
        const std::string name = n == 0 ? t.view.name : numberedName(t.view.name, n);
        const std::string path = joinPath(t.folder, name);
        switch (files_.renameNoReplace(t.tempPath, path, error)) {
            case RenameOutcome::Exists:
                continue;
            case RenameOutcome::Failed:
                return fail(t, FileCancelReason::CannotWrite, "the file cannot be put in place: " + error);
            case RenameOutcome::Renamed:
                t.tempPath.clear();
                t.view.name = name;
                t.view.path = path;
                t.view.state = TransferState::Done;
                t.view.bytesPerSecond = 0;
                (void)send(kFileAckType, fileAckPayload(t.view.id, t.view.size, true));
                notify(t, true);
                active_.erase(t.view.id);
                return;
        }
    }
    fail(t, FileCancelReason::CannotWrite, "1000 files of that name are in Downloads already");
}

void TransferEngine::onCancel(const uint8_t* payload, size_t size) {
    FileCancel cancel;
    std::string error;
    if (!parseFileCancel(payload, size, cancel, error))
        return;  // a cancel is never answered
    Transfer* t = find(cancel.id);
    if (!t)
        return;
    std::string text = std::string("the technician's side stopped it: ") + cancelReasonText(cancel.reason);
    if (!cancel.text.empty())
        text += " (" + cancel.text + ")";
    fail(*t, static_cast<FileCancelReason>(cancel.reason), text, false);
}

void TransferEngine::onAck(const uint8_t* payload, size_t size) {
    FileAck ack;
    std::string error;
    const bool parsed = parseFileAck(payload, size, ack, error);
    const uint32_t id = parsed ? ack.id : fileMessageId(payload, size);
    Transfer* t = find(id);
    if (!t || t->view.direction != TransferDirection::Outgoing)
        return refuse(id, parsed ? FileCancelReason::UnknownId : FileCancelReason::BadMessage,
                      parsed ? "no file is being sent with that id" : error);
    if (!parsed)
        return fail(*t, FileCancelReason::BadMessage, error);
    if (ack.written < t->acked || ack.written > t->sent || (ack.done && ack.written != t->view.size))
        return fail(*t, FileCancelReason::BadMessage, "the acknowledgement does not match what was sent");
    t->acked = ack.written;
    t->view.done = ack.written;
    t->lastMoveMs = clock_.nowMs();
    if (ack.done) {
        t->view.state = TransferState::Done;
        t->view.bytesPerSecond = 0;
        notify(*t, true);
        active_.erase(id);
        return;
    }
    notify(*t, false);
}

void TransferEngine::onOverrun(uint32_t id) {
    if (Transfer* t = find(id); t && t->view.direction == TransferDirection::Incoming)
        fail(*t, FileCancelReason::Window, "more than 4 MiB was sent without an acknowledgement");
}

void TransferEngine::sendFile(const std::string& path) {
    if (ended_)
        return;
    auto t = std::make_unique<Transfer>();
    t->view.direction = TransferDirection::Outgoing;
    t->view.name = lastPathPart(path);
    t->view.state = TransferState::Preparing;
    t->sourcePath = path;
    std::string error;
    const size_t outgoing = static_cast<size_t>(std::count_if(active_.begin(), active_.end(), [](const auto& e) {
        return e.second->view.direction == TransferDirection::Outgoing;
    }));
    if (nextOutgoingId_ >= kFileAgentIdBit)
        return;
    t->view.id = kFileAgentIdBit | nextOutgoingId_++;
    Transfer& ref = *t;
    active_.emplace(ref.view.id, std::move(t));
    std::string checked;
    if (outgoing >= kMaxActive)
        return fail(ref, FileCancelReason::Busy, "8 files are being sent already", false);
    if (!checkFileName(reinterpret_cast<const uint8_t*>(ref.view.name.data()), ref.view.name.size(), checked, error))
        return fail(ref, FileCancelReason::BadName, "the file's name cannot be sent: " + error, false);
    ref.in = files_.openRead(path, ref.view.size, error);
    if (!ref.in)
        return fail(ref, FileCancelReason::CannotRead, "the file cannot be read: " + error, false);
    if (ref.view.size == 0)
        return fail(ref, FileCancelReason::BadSize, "the file is empty", false);
    if (ref.view.size > kFileSizeMax)
        return fail(ref, FileCancelReason::BadSize, "the file is larger than 2 GiB", false);
    ref.lastMoveMs = ref.rateMarkMs = clock_.nowMs();
    notify(ref, true);
}

bool TransferEngine::stepOutgoing(Transfer& t) {
    std::string error;
    if (t.view.state == TransferState::Preparing) {
        // One byte more than the file has left, so a file that grew is noticed.
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kHashStep, t.view.size - t.hashed + 1)));
        size_t got = 0;
        if (!t.in->read(buffer_.data(), buffer_.size(), got, error)) {
            fail(t, FileCancelReason::CannotRead, "the file cannot be read: " + error, false);
            return true;
        }
        t.hash.update(buffer_.data(), got);
        t.hashed += got;
        if (got > 0 && t.hashed < t.view.size)
            return true;
        if (t.hashed != t.view.size) {
            fail(t, FileCancelReason::CannotRead, "the file changed while it was read", false);
            return true;
        }
        t.in = files_.openRead(t.sourcePath, t.hashed, error);
        if (!t.in || t.hashed != t.view.size) {
            fail(t, FileCancelReason::CannotRead, t.in ? "the file changed while it was read" : error, false);
            return true;
        }
        if (!send(kFileOfferType, fileOfferPayload(t.view.id, t.view.size, t.hash.finish(), t.view.name))) {
            fail(t, FileCancelReason::SessionEnded, "the session ended", false);
            return true;
        }
        t.view.state = TransferState::Moving;
        t.lastMoveMs = t.rateMarkMs = clock_.nowMs();
        notify(t, true);
        return true;
    }
    if (t.view.state != TransferState::Moving || t.sent == t.view.size)
        return false;
    const uint64_t room = kFileWindow - (t.sent - t.acked);
    const size_t want = static_cast<size_t>(std::min<uint64_t>({kFileChunkMax, room, t.view.size - t.sent}));
    if (want == 0)
        return false;  // the window is full: wait for an acknowledgement
    buffer_.resize(want);
    size_t got = 0;
    if (!t.in->read(buffer_.data(), want, got, error) || got == 0) {
        fail(t, FileCancelReason::CannotRead,
             got == 0 && error.empty() ? "the file changed while it was read" : "the file cannot be read: " + error);
        return true;
    }
    if (!send(kFileChunkType, fileChunkPayload(t.view.id, t.sent, buffer_.data(), got))) {
        fail(t, FileCancelReason::SessionEnded, "the session ended", false);
        return true;
    }
    t.sent += got;
    if (t.sent == t.view.size) {
        t.in.reset();
        (void)send(kFileEndType, fileEndPayload(t.view.id));
        t.view.state = TransferState::Checking;
        notify(t, true);
    }
    return true;
}

bool TransferEngine::pump() {
    if (ended_)
        return false;
    // Files go one after another, in the order they were chosen: the server holds one window's worth of file
    // data per direction, not one per file.
    // The next starts once the receiver confirmed the last (the map is in id order, so the oldest comes first).
    for (const auto& [id, t] : active_)
        if (t->view.direction == TransferDirection::Outgoing)
            return stepOutgoing(*t);
    return false;
}

void TransferEngine::cancel(uint32_t id) {
    if (Transfer* t = find(id))
        fail(*t, FileCancelReason::Cancelled, "cancelled by the user");
}

void TransferEngine::tick() {
    const int64_t now = clock_.nowMs();
    std::vector<uint32_t> stalled;
    for (const auto& [id, t] : active_)
        if (t->view.state != TransferState::Preparing && now - t->lastMoveMs >= kStallMs)
            stalled.push_back(id);
    for (uint32_t id : stalled)
        fail(*find(id), FileCancelReason::Stalled, "nothing moved for a minute");
    for (const auto& [id, t] : active_)
        if (t->view.state == TransferState::Moving)
            notify(*t, false);
}

void TransferEngine::endSession() {
    if (ended_)
        return;
    ended_ = true;
    while (!active_.empty())
        fail(*active_.begin()->second, FileCancelReason::SessionEnded, "the session ended", false);
}
