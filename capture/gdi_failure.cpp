#include "capture/gdi_failure.h"

#include <cstdio>

std::string gdiFailure(const char* step, uint32_t lastError) {
    char text[128];
    std::snprintf(text, sizeof text, "%s failed (GetLastError=%lu)", step, static_cast<unsigned long>(lastError));
    return text;
}
