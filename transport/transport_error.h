#pragma once

#include <string>

namespace tova {

// "<phrase> (0x%08lx)": the transport's error shape, with the Windows error code in lower-case hex.
std::string codeError(const char* phrase, unsigned long code);

}  // namespace tova
