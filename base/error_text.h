#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/printf_format.h"

// The error texts of failed platform calls: one function per shape, so that each exact text is written here
// and tested here, once.
//
// Every text these functions return follows one rule: it is whole when it fits in kMaxErrorTextBytes, and
// otherwise cut to its first kMaxErrorTextBytes bytes, less the bytes of a UTF-8 character that the cut would
// split. A cut text is a prefix of the whole one and valid UTF-8 wherever the whole one was.
inline constexpr size_t kMaxErrorTextBytes = 511;

// HRESULTs, for Direct3D, DXGI and the GPU conversion. Known codes get their name and the usual cause; any
// other value reads "HRESULT 0x%08lX" (eight upper-case hexadecimal digits).
std::string describeHresult(int32_t hr);

// "<step>: <describeHresult(hr)>": a failed Direct3D, DXGI or GPU-conversion step.
std::string hresultFailure(const std::string& step, int32_t hr);

// "<step> failed with 0x%08lX": a failed Media Foundation step, the result in eight upper-case digits.
std::string mfFailure(const char* step, uint32_t hr);

// "<step> failed with HRESULT 0x%08lX": a failed COM or WIC step.
std::string wicFailure(const char* step, uint32_t hr);

// "<phrase> (0x%08lx)": the transport's shape, a Win32 or WinHTTP error code in eight lower-case digits.
std::string codeError(const char* phrase, unsigned long code);

// "<step> failed (GetLastError=%lu)": a failed GDI step, with the thread's last error taken right after it.
std::string gdiFailure(const char* step, uint32_t lastError);

// "<step> failed with <lastError in decimal>": a failed Win32 call of the clipboard bridge.
std::string clipboardStepFailure(const char* step, uint32_t lastError);

// A printf-style error text of no shape above, under the same rule.
__attribute__((format(TOVA_PRINTF_FORMAT, 1, 2))) std::string formatError(const char* format, ...);
