#include "encode/mf_failure.h"

#include <cstdio>

std::string mfFailure(const char* step, uint32_t hr) {
    char text[192];
    std::snprintf(text, sizeof text, "%s failed with 0x%08lX", step, static_cast<unsigned long>(hr));
    return text;
}
