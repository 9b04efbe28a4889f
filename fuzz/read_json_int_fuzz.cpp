// readJsonInt on arbitrary settings payloads, for each key the agent reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* key : {"quality", "monitorId", "codec", "maxFps"}) {
        const int32_t value = readJsonInt(data, size, key, -7);
        // Without the needle in the input, only the fallback can come back.
        const std::string needle = std::string("\"") + key + "\":";
        const std::string input(reinterpret_cast<const char*>(data), size);
        if (input.find(needle) == std::string::npos && value != -7)
            std::abort();
    }
    // A fallback is returned unchanged when the payload is too short to hold the needle.
    if (size < 4 && readJsonInt(data, size, "codec", 12345) != 12345)
        std::abort();
    return 0;
}
