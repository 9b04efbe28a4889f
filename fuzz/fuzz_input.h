#pragma once

// Helpers shared by the fuzz targets: reading fields from the fuzz input, and failing loudly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Reports which property failed, then aborts so that libFuzzer records the input as a finding.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

// Reads fields front to back; past the end every field reads as zero and every byte string as empty.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return offset_ == size_; }
    size_t left() const { return size_ - offset_; }

    uint8_t take8() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t take16() { return static_cast<uint16_t>(take8() << 8 | take8()); }
    uint32_t take32() { return static_cast<uint32_t>(take16()) << 16 | take16(); }

    // Up to `n` bytes; fewer when the input ends first.
    std::string_view takeBytes(size_t n) {
        n = n < left() ? n : left();
        const std::string_view bytes(reinterpret_cast<const char*>(data_ + offset_), n);
        offset_ += n;
        return bytes;
    }
    std::string_view rest() { return takeBytes(left()); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};
