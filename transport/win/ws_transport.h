#pragma once

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "transport/transport.h"

namespace tova {

// The transport over one WinHTTP WebSocket (TLS, synchronous WinHTTP). Under Wine the socket sends no
// keep-alive of its own (see connect()): Wine sends it from inside a receive, unguarded against a send on
// another thread.
//
// Receiving: the WinHTTP receive calls run on a reader thread that the first receive() starts; receive()
// hands it the caller's payload vector for one message and waits. That lets receive() return once the
// transport is closed even when WinHTTP's receive stays blocked (a peer that never answers the close).
//
// Closing: close() marks the transport closed at once (isOpen() false, sends fail with "not connected",
// receives end with `closed` set), sends the close frame with status 1000 through
// WinHttpWebSocketShutdown, which makes a blocked receive return once the peer answers, and closes the
// handles when no thread is inside a call on them, waiting at most kCloseWaitMs for that. A blocked
// receive() gives the peer kReceiveCloseWaitMs to answer before it returns without the reader. If a
// receive or a send is still inside WinHTTP when close() stops waiting, a detached closer thread finishes
// the job: once the send has returned it sends the close frame if a send held it back, gives the peer
// kAnswerWaitMs more, then calls WinHttpWebSocketClose. The last thread to leave a WinHTTP call closes the
// handles, so no handle is closed under a call in progress; the handles, the reader and the closer share
// one block that may outlive this object.
//
// A close during connect() makes connect() fail once its current step returns, with the phrase of the
// step it stopped before and ERROR_WINHTTP_OPERATION_CANCELLED; connect() then closes what it opened. When
// the server has already answered the upgrade, connect() completes it and sends the close frame first, so
// the server sees a clean close rather than a dropped connection.
//
// The reader thread ends once the transport is closed: at once when it is waiting for the next receive(),
// else when its WinHTTP receive returns.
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
    [[nodiscard]] bool receive(uint8_t& type, std::vector<uint8_t>& payload, bool& closed, std::string& error) override;
    void close() override;
    bool isOpen() const override;
    [[nodiscard]] bool sendMessage(const uint8_t* message, size_t length, std::string& error) override;

    // Test seam: called on the sending thread once the send counts as in progress, right before
    // WinHttpWebSocketSend. Set it before any send starts; it must not send or close.
    void setBeforeSendForTesting(std::function<void()> hook) { beforeSend_ = std::move(hook); }

    static constexpr int kCloseWaitMs = 250;
    static constexpr int kAnswerWaitMs = 250;
    static constexpr int kReceiveCloseWaitMs = 500;
    // Under Wine, the socket's keep-alive interval (see connect()): some 24 days, the largest that stays a
    // positive 32-bit count of milliseconds.
    static constexpr DWORD kWineKeepAliveIntervalMs = 0x7FFFFFFF;

    struct Link;

  private:
    // One WinHttpWebSocketSend of the whole message, under the send mutex.
    [[nodiscard]] bool sendWhole(const uint8_t* message, size_t length, std::string& error);

    std::shared_ptr<Link> link_;
    std::mutex sendMutex_;
    std::function<void()> beforeSend_;
};

}  // namespace tova
