#include "encode/wic_failure.h"

#include <cstdio>

std::string wicFailure(const char* step, uint32_t hr) {
    char text[192];
    std::snprintf(text, sizeof text, "%s failed with HRESULT 0x%08lX", step, static_cast<unsigned long>(hr));
    return text;
}
