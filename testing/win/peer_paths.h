#pragma once

#include <cstdint>
#include <string>

// Where the Windows-side tests find the local peer (tools/peer/peer.py). The test script exports the ports;
// the defaults match it.
uint16_t peerPort();           // TOVA_TEST_PEER_PORT, trusted certificate
uint16_t untrustedPeerPort();  // TOVA_TEST_UNTRUSTED_PORT, self-signed certificate
uint16_t closedPort();         // TOVA_TEST_CLOSED_PORT, nothing listens there
uint16_t peerControlPort();    // TOVA_TEST_PEER_CONTROL_PORT, the trusted peer's control API (plain HTTP)

// The agent's path with a script of peer actions (a JSON list) in its query.
std::wstring scriptPath(const std::string& actionsJson);
