#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture as 32-bit BGRA rows, width * 4 bytes apart.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;

    const uint8_t* at(uint32_t x, uint32_t y) const { return bgra.data() + (static_cast<size_t>(y) * width + x) * 4; }
};

// Decodes one image file (JPEG here) with WIC on the calling thread, joining it to COM for the call.
[[nodiscard]] bool decodeImage(const uint8_t* data, size_t size, DecodedImage& image, std::string& error);
