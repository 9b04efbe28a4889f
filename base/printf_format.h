#pragma once

#include <cstdio>  // defines __MINGW_PRINTF_FORMAT under mingw

// The format checker's name for the printf family in use: mingw's follows the C99 formats (%zu, %lld) with
// __USE_MINGW_ANSI_STDIO, which the checker knows as __MINGW_PRINTF_FORMAT.
#if defined(__MINGW32__)
#define TOVA_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TOVA_PRINTF_FORMAT printf
#endif
