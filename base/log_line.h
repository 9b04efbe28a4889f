#pragma once

#include <cstdio>

// mingw's printf family follows the C99 formats (%zu, %lld) with __USE_MINGW_ANSI_STDIO, which the format
// checker knows as __MINGW_PRINTF_FORMAT.
#if defined(__MINGW32__)
#define TOVA_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TOVA_PRINTF_FORMAT printf
#endif

// One printf-style diagnostic line on standard output. Does not flush; callers whose lines matter at once
// flush standard output themselves.
__attribute__((format(TOVA_PRINTF_FORMAT, 1, 2))) void logLine(const char* format, ...);
