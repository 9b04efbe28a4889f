#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "transport/transport.h"

namespace tova {

// The transport over one WinHTTP WebSocket (TLS, synchronous WinHTTP).
//
// Closing: close() marks the transport closed at once (isOpen() false, sends fail with "not connected"),
// sends the close frame with status 1000 through WinHttpWebSocketShutdown, which also makes a blocked
// receive return once the peer answers, and releases the handles when no thread is inside a call on
// them. It waits at most kCloseWaitMs for that. If a receive or a send is still inside WinHTTP then (a
// peer that never answers the close, a long send), a detached closer thread finishes the job: after the
// send has returned it sends the close frame if that was not possible yet, gives the peer kAnswerWaitMs
// to answer, and otherwise calls WinHttpWebSocketClose, which makes the blocked receive return; the last
// thread to leave a WinHTTP call closes the handles. The handles live in a shared block so that the
// closer may outlive this object.
//
// A close during connect() makes connect() fail once its current step returns; connect() then closes
// what it opened.
class WsTransport : public Transport {
public:
    WsTransport();
    ~WsTransport() override;
    WsTransport(const WsTransport&) = delete;
    WsTransport& operator=(const WsTransport&) = delete;

    // Called once, on the network thread.
    [[nodiscard]] bool connect(const std::wstring& host, uint16_t port, const std::wstring& path, std::string& error);

    [[nodiscard]] bool send(uint8_t type, const std::string& payload, std::string& error) override;
    [[nodiscard]] bool sendBytes(uint8_t type, const uint8_t* data, size_t length, std::string& error) override;
    [[nodiscard]] bool receive(uint8_t& type, std::vector<uint8_t>& payload, bool& closed,
                               std::string& error) override;
    void close() override;
    bool isOpen() const override;

    static constexpr int kCloseWaitMs = 250;
    static constexpr int kAnswerWaitMs = 250;
    static constexpr int kReceiveCloseWaitMs = 500;

    struct Link;

private:
    std::shared_ptr<Link> link_;
    std::mutex sendMutex_;
};

}  // namespace tova
