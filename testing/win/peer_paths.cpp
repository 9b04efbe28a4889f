/*
 * Gives the tests their peer ports, from the environment or a default, and packs a JSON script
 * into a request path.
 */
#include "testing/win/peer_paths.h"

#include <cstdio>
#include <cstdlib>

namespace {

// An empty variable counts as unset, so both give the fallback.
uint16_t portFromEnvironment(const char* name, uint16_t fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return fallback;
    return static_cast<uint16_t>(std::atoi(value));
}

}  // namespace

uint16_t peerPort() {
    return portFromEnvironment("TOVA_TEST_PEER_PORT", 443);
}

uint16_t untrustedPeerPort() {
    return portFromEnvironment("TOVA_TEST_UNTRUSTED_PORT", 8443);
}

uint16_t closedPort() {
    return portFromEnvironment("TOVA_TEST_CLOSED_PORT", 8442);
}

uint16_t peerControlPort() {
    return portFromEnvironment("TOVA_TEST_PEER_CONTROL_PORT", 8444);
}

std::wstring scriptPath(const std::string& actionsJson) {
    std::wstring path = L"/api/v1/support/ws?script=";
    // Works on bytes, so a UTF-8 character becomes several escapes. Unsigned keeps bytes above
    // 0x7F from turning negative: [ gives %5B, é gives %C3%A9.
    for (unsigned char c : actionsJson) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            path += static_cast<wchar_t>(c);
        } else {
            // Percent sign, two hex digits and the terminator.
            wchar_t escaped[4];
            std::swprintf(escaped, 4, L"%%%02X", c);
            path += escaped;
        }
    }
    return path;
}
