#include "transport/transport_error.h"

#include <cstdio>

namespace tova {

std::string codeError(const char* phrase, unsigned long code) {
    char text[256];
    std::snprintf(text, sizeof text, "%s (0x%08lx)", phrase, code);
    return text;
}

}  // namespace tova
