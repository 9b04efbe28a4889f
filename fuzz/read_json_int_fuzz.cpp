// readJsonInt on arbitrary settings payloads, compared with a reference reader written straight from the
// rule: find the first "<key>": anywhere, skip spaces only, read base-10 digits as an unsigned 32-bit
// number that saturates at 4294967295, else the fallback. Checked for each key the agent reads and for a
// key taken from the input.
//
// Input: four bytes of fallback, one byte of key length (modulo 16), the key (zero bytes end it early),
// then the payload.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_read.h"
#include "fuzz_input.h"

namespace {

int32_t referenceReadJsonInt(std::string_view payload, std::string_view key, int32_t fallback) {
    const std::string needle = "\"" + std::string(key) + "\":";
    size_t at = payload.find(needle);
    if (at == std::string_view::npos)
        return fallback;
    at += needle.size();
    while (at < payload.size() && payload[at] == ' ')
        ++at;
    if (at == payload.size() || payload[at] < '0' || payload[at] > '9')
        return fallback;
    uint32_t value = 0;
    bool saturated = false;
    for (; at < payload.size() && payload[at] >= '0' && payload[at] <= '9'; ++at) {
        const uint32_t digit = static_cast<uint32_t>(payload[at] - '0');
        if (saturated || value > (UINT32_MAX - digit) / 10)
            saturated = true;
        else
            value = value * 10 + digit;
    }
    return static_cast<int32_t>(saturated ? UINT32_MAX : value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const auto fallback = static_cast<int32_t>(in.take32());
    std::string key(in.takeBytes(in.take8() % 16));
    key = key.substr(0, key.find('\0'));
    const std::string_view payload = in.rest();
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());

    for (const char* k : {"quality", "monitorId", "codec", "maxFps", key.c_str()}) {
        const int32_t value = readJsonInt(bytes, payload.size(), k, fallback);
        FUZZ_CHECK(value == referenceReadJsonInt(payload, k, fallback));
    }
    // A payload too short to hold the needle gives the fallback, also through a null pointer.
    FUZZ_CHECK(readJsonInt(nullptr, 0, "codec", fallback) == fallback);
    return 0;
}
