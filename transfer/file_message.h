#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file messages, both directions, big-endian like the Frame header (MessageType 44 to 48 in
// session/message_type.h; tools/peer/protocol.py is the same layout for Python and the viewer).
//
// FileOffer (44): the transfer's id (u32), the file's size (u64), its SHA-256 (32 bytes), then its name in
//     UTF-8 (1 to kFileNameMaxBytes bytes).
// FileChunk (45): the id, the offset of the data in the file (u64), then 1 to kFileChunkMax bytes of it.
// FileEnd (46): the id alone: every byte was sent.
// FileCancel (47): the id, a reason (FileCancelReason, u8), then a text for people (UTF-8, at most
//     kFileCancelTextMax bytes).
// FileAck (48), from the receiver: the id, how many bytes it has written (u64), flags (bit 0 kFileAckDone: the
//     file is complete, its SHA-256 matched and it was kept).
//
// The technician's viewer numbers its transfers 1 to 0x7FFFFFFF and the agent its own with kFileAgentIdBit set,
// so that an id names one transfer whichever side sends a message about it.
inline constexpr uint8_t kFileOfferType = 44;
inline constexpr uint8_t kFileChunkType = 45;
inline constexpr uint8_t kFileEndType = 46;
inline constexpr uint8_t kFileCancelType = 47;
inline constexpr uint8_t kFileAckType = 48;

inline constexpr size_t kFileOfferHeaderSize = 44;
inline constexpr size_t kFileChunkHeaderSize = 12;
inline constexpr size_t kFileEndSize = 4;
inline constexpr size_t kFileCancelHeaderSize = 5;
inline constexpr size_t kFileAckSize = 13;
inline constexpr uint8_t kFileAckDone = 0x01;
inline constexpr size_t kFileChunkMax = 256 << 10;
inline constexpr uint64_t kFileWindow = 4 << 20;
inline constexpr uint64_t kFileSizeMax = uint64_t{2} << 30;
inline constexpr size_t kFileNameMaxBytes = 1024;
inline constexpr size_t kFileCancelTextMax = 256;
inline constexpr uint32_t kFileAgentIdBit = 0x80000000u;

enum class FileCancelReason : uint8_t {
    Cancelled = 1,
    BadName = 2,
    BadSize = 3,
    BadChunk = 4,
    UnknownId = 5,
    DuplicateId = 6,
    DiskFull = 7,
    CannotWrite = 8,
    HashMismatch = 9,
    SizeMismatch = 10,
    Window = 11,
    Busy = 12,
    BadMessage = 13,
    SessionEnded = 14,
    Stalled = 15,
    CannotRead = 16,
};

using Sha256Digest = std::array<uint8_t, 32>;

// Views into a payload: `name` and `data` point into the bytes parsed and live as long as they do.
struct FileOffer {
    uint32_t id = 0;
    uint64_t size = 0;
    Sha256Digest sha256{};
    const uint8_t* name = nullptr;
    size_t nameSize = 0;
};

struct FileChunk {
    uint32_t id = 0;
    uint64_t offset = 0;
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
};

struct FileCancel {
    uint32_t id = 0;
    uint8_t reason = 0;  // not checked against the enumeration: a newer peer may know more reasons
    std::string text;    // cut to kFileCancelTextMax bytes
};

struct FileAck {
    uint32_t id = 0;
    uint64_t written = 0;
    bool done = false;
};

// Each parser checks the payload's shape only (sizes, the id not 0); what the values mean is the transfer's
// business. On failure they write a text for the sender into `error` and return false.
[[nodiscard]] bool parseFileOffer(const uint8_t* payload, size_t size, FileOffer& offer, std::string& error);
[[nodiscard]] bool parseFileChunk(const uint8_t* payload, size_t size, FileChunk& chunk, std::string& error);
[[nodiscard]] bool parseFileEnd(const uint8_t* payload, size_t size, uint32_t& id, std::string& error);
[[nodiscard]] bool parseFileCancel(const uint8_t* payload, size_t size, FileCancel& cancel, std::string& error);
[[nodiscard]] bool parseFileAck(const uint8_t* payload, size_t size, FileAck& ack, std::string& error);

// The id of a message of any of the five types, or 0 when the payload is too short to hold one.
uint32_t fileMessageId(const uint8_t* payload, size_t size);

// Payloads (without the type byte).
std::vector<uint8_t> fileOfferPayload(uint32_t id, uint64_t size, const Sha256Digest& sha256, const std::string& name);
std::vector<uint8_t> fileChunkPayload(uint32_t id, uint64_t offset, const uint8_t* data, size_t size);
std::vector<uint8_t> fileEndPayload(uint32_t id);
// `text` is cut to kFileCancelTextMax bytes, never inside a UTF-8 sequence.
std::vector<uint8_t> fileCancelPayload(uint32_t id, FileCancelReason reason, const std::string& text);
std::vector<uint8_t> fileAckPayload(uint32_t id, uint64_t written, bool done);
