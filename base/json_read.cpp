#include "base/json_read.h"

#include <algorithm>
#include <string>

int32_t readJsonInt(const uint8_t* data, size_t length, const char* key, int32_t fallback) {
    std::string needle = "\"";
    needle += key;
    needle += "\":";
    if (!data || needle.size() > length)
        return fallback;
    const uint8_t* end = data + length;
    const uint8_t* found = std::search(data, end, needle.begin(), needle.end(),
                                       [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
    if (found == end)
        return fallback;
    const uint8_t* p = found + needle.size();
    while (p < end && *p == ' ')
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return fallback;
    uint64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > 0xFFFFFFFFull)
            value = 0xFFFFFFFFull;  // saturated; the remaining digits cannot bring it back
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}
