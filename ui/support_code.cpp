#include "ui/support_code.h"

namespace {

// Not std::isdigit: that depends on the C locale, and the code is compared byte by byte.
bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string formatSupportCode(const std::string& code) {
    if (code.size() != 9)
        return code;
    for (char c : code) {
        if (!isAsciiDigit(c))
            return code;
    }
    return code.substr(0, 3) + ' ' + code.substr(3, 3) + ' ' + code.substr(6, 3);
}
