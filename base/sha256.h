#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256 (FIPS 180-4), fed in pieces of any size. One object hashes one message; finish() may be called once.
class Sha256 {
  public:
    Sha256();
    void update(const uint8_t* data, size_t size);
    std::array<uint8_t, 32> finish();

  private:
    void block(const uint8_t* p);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes
};

// Lower-case hexadecimal of `digest`.
std::string sha256Hex(const std::array<uint8_t, 32>& digest);
