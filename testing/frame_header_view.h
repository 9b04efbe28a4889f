#pragma once

#include <cstdint>
#include <string>

#include "session/frame_message.h"

// Reads the header fields of a Frame message's payload (the bytes after the type byte), at the offsets the
// agent writes them.
class FrameHeaderView {
  public:
    explicit FrameHeaderView(const std::string& payload) : bytes_(reinterpret_cast<const uint8_t*>(payload.data())) {}
    explicit FrameHeaderView(const uint8_t* header) : bytes_(header) {}

    uint8_t fixed0() const { return bytes_[FrameHeaderOffset::kFixed0]; }
    uint8_t codec() const { return bytes_[FrameHeaderOffset::kCodec]; }
    uint8_t flag() const { return bytes_[FrameHeaderOffset::kFlag]; }
    uint8_t fixed1() const { return bytes_[FrameHeaderOffset::kFixed1]; }
    uint16_t frameWidth() const { return get16(FrameHeaderOffset::kFrameWidth); }
    uint16_t frameHeight() const { return get16(FrameHeaderOffset::kFrameHeight); }
    uint32_t frameNumber() const { return get32(FrameHeaderOffset::kFrameNumber); }
    uint64_t time() const {
        return uint64_t{get32(FrameHeaderOffset::kTime)} << 32 | get32(FrameHeaderOffset::kTime + 4);
    }
    uint16_t x() const { return get16(FrameHeaderOffset::kX); }
    uint16_t y() const { return get16(FrameHeaderOffset::kY); }
    uint16_t width() const { return get16(FrameHeaderOffset::kWidth); }
    uint16_t height() const { return get16(FrameHeaderOffset::kHeight); }

  private:
    uint16_t get16(size_t at) const { return static_cast<uint16_t>(bytes_[at] << 8 | bytes_[at + 1]); }
    uint32_t get32(size_t at) const { return uint32_t{get16(at)} << 16 | get16(at + 2); }

    const uint8_t* bytes_;
};
