#pragma once

#include <cstdint>
#include <string>

// The error text of a failed GDI step: "<step> failed (GetLastError=%lu)" with the thread's last-error code
// taken right after the failing call. Built in a 128-byte buffer, so the text is cut at 127 characters.
std::string gdiFailure(const char* step, uint32_t lastError);
