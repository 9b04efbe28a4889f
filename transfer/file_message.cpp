#include "transfer/file_message.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t readU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint64_t readU64(const uint8_t* p) {
    return (uint64_t{readU32(p)} << 32) | readU32(p + 4);
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putU64(std::vector<uint8_t>& out, uint64_t v) {
    putU32(out, static_cast<uint32_t>(v >> 32));
    putU32(out, static_cast<uint32_t>(v));
}

bool takeId(const uint8_t* payload, uint32_t& id, std::string& error) {
    id = readU32(payload);
    if (id == 0) {
        error = "the transfer id is 0";
        return false;
    }
    return true;
}

// A cut at `limit` bytes that does not split a UTF-8 sequence: continuation bytes at the cut go with it.
size_t utf8Cut(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text.size();
    size_t n = limit;
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

}  // namespace

bool parseFileOffer(const uint8_t* payload, size_t size, FileOffer& offer, std::string& error) {
    if (size <= kFileOfferHeaderSize) {
        error = size < kFileOfferHeaderSize ? "the offer is too short" : "the file has no name";
        return false;
    }
    if (size - kFileOfferHeaderSize > kFileNameMaxBytes) {
        error = "the file's name is longer than 1024 bytes";
        return false;
    }
    if (!takeId(payload, offer.id, error))
        return false;
    offer.size = readU64(payload + 4);
    std::memcpy(offer.sha256.data(), payload + 12, offer.sha256.size());
    offer.name = payload + kFileOfferHeaderSize;
    offer.nameSize = size - kFileOfferHeaderSize;
    return true;
}

bool parseFileChunk(const uint8_t* payload, size_t size, FileChunk& chunk, std::string& error) {
    if (size <= kFileChunkHeaderSize) {
        error = size < kFileChunkHeaderSize ? "the chunk is too short" : "the chunk is empty";
        return false;
    }
    if (size - kFileChunkHeaderSize > kFileChunkMax) {
        error = "the chunk holds more than 262144 bytes";
        return false;
    }
    if (!takeId(payload, chunk.id, error))
        return false;
    chunk.offset = readU64(payload + 4);
    chunk.data = payload + kFileChunkHeaderSize;
    chunk.dataSize = size - kFileChunkHeaderSize;
    return true;
}

bool parseFileEnd(const uint8_t* payload, size_t size, uint32_t& id, std::string& error) {
    if (size != kFileEndSize) {
        error = "the end is not 4 bytes long";
        return false;
    }
    return takeId(payload, id, error);
}

bool parseFileCancel(const uint8_t* payload, size_t size, FileCancel& cancel, std::string& error) {
    if (size < kFileCancelHeaderSize) {
        error = "the cancel is too short";
        return false;
    }
    if (!takeId(payload, cancel.id, error))
        return false;
    cancel.reason = payload[4];
    const std::string text(reinterpret_cast<const char*>(payload + kFileCancelHeaderSize),
                           size - kFileCancelHeaderSize);
    cancel.text = text.substr(0, utf8Cut(text, kFileCancelTextMax));
    return true;
}

bool parseFileAck(const uint8_t* payload, size_t size, FileAck& ack, std::string& error) {
    if (size != kFileAckSize) {
        error = "the acknowledgement is not 13 bytes long";
        return false;
    }
    if (!takeId(payload, ack.id, error))
        return false;
    ack.written = readU64(payload + 4);
    ack.done = (payload[12] & kFileAckDone) != 0;
    return true;
}

uint32_t fileMessageId(const uint8_t* payload, size_t size) {
    return size >= 4 ? readU32(payload) : 0;
}

std::vector<uint8_t> fileOfferPayload(uint32_t id, uint64_t size, const Sha256Digest& sha256, const std::string& name) {
    std::vector<uint8_t> out;
    out.reserve(kFileOfferHeaderSize + name.size());
    putU32(out, id);
    putU64(out, size);
    out.insert(out.end(), sha256.begin(), sha256.end());
    out.insert(out.end(), name.begin(), name.end());
    return out;
}

std::vector<uint8_t> fileChunkPayload(uint32_t id, uint64_t offset, const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(kFileChunkHeaderSize + size);
    putU32(out, id);
    putU64(out, offset);
    out.insert(out.end(), data, data + size);
    return out;
}

std::vector<uint8_t> fileEndPayload(uint32_t id) {
    std::vector<uint8_t> out;
    putU32(out, id);
    return out;
}

std::vector<uint8_t> fileCancelPayload(uint32_t id, FileCancelReason reason, const std::string& text) {
    std::vector<uint8_t> out;
    putU32(out, id);
    out.push_back(static_cast<uint8_t>(reason));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(utf8Cut(text, kFileCancelTextMax)));
    return out;
}

std::vector<uint8_t> fileAckPayload(uint32_t id, uint64_t written, bool done) {
    std::vector<uint8_t> out;
    putU32(out, id);
    putU64(out, written);
    out.push_back(done ? kFileAckDone : 0);
    return out;
}
