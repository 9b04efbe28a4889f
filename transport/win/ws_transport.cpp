#include "transport/win/ws_transport.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error_text.h"
#include "base/thread_entry.h"
#include "transport/message_reader.h"
#include "transport/outgoing_message.h"
#include "transport/win/unique_internet.h"

namespace tova {

// The handles and the bookkeeping that says who may close them. `lock` is held only to read or change
// these fields, never across a WinHTTP call.
struct WsTransport::Link {
    std::mutex lock;
    std::condition_variable idle;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET socket = nullptr;
    int users = 0;    // threads inside a WinHTTP call on socket
    int senders = 0;  // of which sending
    bool closing = false;
    bool shutdownSent = false;

    // Takes the socket for one call, or gives null once closing has begun.
    HINTERNET enter(bool sending, bool evenWhenClosing = false) {
        std::lock_guard guard(lock);
        if (!socket || (closing && !evenWhenClosing))
            return nullptr;
        ++users;
        if (sending)
            ++senders;
        return socket;
    }

    // Ends one call; the last thread out after close() releases the handles.
    void leave(bool sending) {
        HINTERNET handles[3] = {};
        {
            std::lock_guard guard(lock);
            --users;
            if (sending)
                --senders;
            if (releasable())
                takeHandles(handles);
        }
        idle.notify_all();
        closeHandles(handles);
    }

    // Requires `lock`. The handles go once close() has begun, the close frame has been given its chance
    // and no call is in progress.
    bool releasable() const { return closing && shutdownSent && users == 0; }

    // Requires `lock`.
    void takeHandles(HINTERNET (&handles)[3]) {
        handles[0] = socket;
        handles[1] = connection;
        handles[2] = session;
        socket = connection = session = nullptr;
    }

    static void closeHandles(HINTERNET (&handles)[3]) {
        for (HINTERNET handle : handles) {
            if (handle)
                WinHttpCloseHandle(handle);
        }
    }

    // Sends the close frame once; a blocked receive returns when the peer answers it.
    void shutdown() {
        HINTERNET s = nullptr;
        {
            std::lock_guard guard(lock);
            if (shutdownSent)
                return;
            shutdownSent = true;
            if (!socket)
                return;
            s = socket;
            ++users;
        }
        WinHttpWebSocketShutdown(s, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
        leave(false);
    }

    // Waits until no call is in progress (`sendersOnly`: no send), at most `ms` (negative: no bound).
    bool waitIdle(int ms, bool sendersOnly) {
        std::unique_lock guard(lock);
        auto done = [&] { return sendersOnly ? senders == 0 : users == 0; };
        if (ms < 0) {
            idle.wait(guard, done);
            return true;
        }
        return idle.wait_for(guard, std::chrono::milliseconds(ms), done);
    }

    // WinHTTP receives run on a reader thread of their own, so that receive() can return once the
    // transport is closed even when the peer never answers the close frame and WinHTTP's receive stays
    // blocked (under Wine nothing short of the peer ends it). The reader fills `readBuffer`, which is the
    // caller's payload storage lent for one message; `readRequested`, `readDone` and `read` are guarded
    // by `lock`.
    struct Read {
        bool ok = false;
        uint8_t type = 0;
        bool closed = false;
        std::string error;
    };
    std::condition_variable readChanged;
    bool readerStarted = false;
    bool readRequested = false;
    bool readDone = false;
    std::vector<uint8_t> readBuffer;
    Read read;

    // One message from the socket into `buffer`.
    Read readOnce(std::vector<uint8_t>& buffer) {
        Read r;
        HINTERNET s = enter(false);
        if (!s) {
            r.closed = true;
            buffer.clear();
            return r;
        }
        const ReceiveChunk chunk = [s](uint8_t* bytes, uint32_t capacity, uint32_t& count, WsBufferType& kind) {
            DWORD received = 0;
            WINHTTP_WEB_SOCKET_BUFFER_TYPE bufferType = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
            const DWORD code = WinHttpWebSocketReceive(s, bytes, capacity, &received, &bufferType);
            count = received;
            kind = static_cast<WsBufferType>(bufferType);
            return static_cast<uint32_t>(code);
        };
        r.ok = readMessage(chunk, r.type, buffer, r.closed, r.error);
        leave(false);
        return r;
    }

    void readerLoop() {
        for (;;) {
            {
                std::unique_lock guard(lock);
                readChanged.wait(guard, [&] { return readRequested || closing; });
                if (!readRequested)
                    return;  // closed while no receive was waiting for a message
                readRequested = false;
            }
            Read r = readOnce(readBuffer);
            bool done;
            {
                std::lock_guard guard(lock);
                read = std::move(r);
                readDone = true;
                done = closing;
            }
            readChanged.notify_all();
            if (done)
                return;
        }
    }

    // The reader's body threw (a message too large for the memory left): the receive waiting for it ends as
    // if the peer had closed, which ends the session's receive side.
    void readerStopped() noexcept {
        {
            std::lock_guard guard(lock);
            read = Read{};
            read.closed = true;
            readDone = true;
        }
        readChanged.notify_all();
    }

    // The part of close that may have to wait for the peer or for a long send; runs on the closer thread.
    void finishClose() {
        waitIdle(-1, true);
        shutdown();
        if (waitIdle(kAnswerWaitMs, false))
            return;
        // The peer has not answered the close frame: WinHttpWebSocketClose makes the blocked receive
        // return (it then waits itself until the connection drops, which is why it runs here).
        if (HINTERNET s = enter(false, true)) {
            WinHttpWebSocketClose(s, WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
            leave(false);
        }
    }
};

namespace {

// Wine's ntdll exports its version; Windows' does not.
bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

WsTransport::WsTransport() : link_(std::make_shared<Link>()) {}

WsTransport::~WsTransport() {
    close();
}

bool WsTransport::connect(const std::wstring& host, uint16_t port, const std::wstring& path, std::string& error) {
    Link& link = *link_;
    // A close() that came while a step was running stops the attempt before the next step.
    auto cancelled = [&](const char* nextPhrase) {
        std::lock_guard guard(link.lock);
        if (!link.closing)
            return false;
        error = codeError(nextPhrase, ERROR_WINHTTP_OPERATION_CANCELLED);
        return true;
    };
    auto fail = [&](const char* phrase) {
        error = codeError(phrase, GetLastError());
        return false;
    };

    if (cancelled("could not start the network stack"))
        return false;
    UniqueInternet session(
        WinHttpOpen(L"TOVA Remote Support", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0));
    if (!session)
        return fail("could not start the network stack");
    if (cancelled("could not reach the TOVA server"))
        return false;

    UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), port, 0));
    if (!connection)
        return fail("could not reach the TOVA server");
    if (cancelled("could not open a connection"))
        return false;

    UniqueInternet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request)
        return fail("could not open a connection");
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
        return fail("could not request a WebSocket");
    if (cancelled("the TOVA server did not answer"))
        return false;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return fail("the TOVA server did not answer");

    // Completed even when close() came while the request was out: the server has answered the upgrade,
    // and ends the connection cleanly only when it gets the close frame.
    UniqueInternet socket(WinHttpWebSocketCompleteUpgrade(request.get(), 0));
    if (!socket)
        return fail("the TOVA server refused the connection");
    if (runningUnderWine()) {
        // Wine keeps a quiet connection alive with a pong that its WebSocket receive sends when it has waited
        // the keep-alive interval (30 s) without a message: from the receiving thread, past the lock that its
        // own sends would take. A send on another thread at that moment corrupts the state both sends share,
        // and both threads then spin in WinHTTP for good. With the interval at its largest the pong never comes.
        // Windows sends its keep-alive safely and keeps its interval. A failure leaves Wine's default.
        DWORD interval = kWineKeepAliveIntervalMs;
        WinHttpSetOption(socket.get(), WINHTTP_OPTION_WEB_SOCKET_KEEPALIVE_INTERVAL, &interval, sizeof interval);
    }

    {
        std::lock_guard guard(link.lock);
        if (!link.closing) {
            link.session = session.release();
            link.connection = connection.release();
            link.socket = socket.release();
            return true;
        }
    }
    // Nobody else has seen these handles: the close frame goes out here, and the handles close as the
    // scopes end.
    WinHttpWebSocketShutdown(socket.get(), WINHTTP_WEB_SOCKET_SUCCESS_CLOSE_STATUS, nullptr, 0);
    error = codeError("the TOVA server refused the connection", ERROR_WINHTTP_OPERATION_CANCELLED);
    return false;
}

bool WsTransport::send(uint8_t type, const std::string& payload, std::string& error) {
    return sendBytes(type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), error);
}

bool WsTransport::sendBytes(uint8_t type, const uint8_t* data, size_t length, std::string& error) {
    if (!isOpen()) {
        error = "not connected";
        return false;
    }
    if (length > kMaxSendPayload) {
        error = "message too large";
        return false;
    }
    const std::unique_ptr<uint8_t[]> message = prefixTypeByte(type, data, length);
    return sendWhole(message.get(), length + 1, error);
}

bool WsTransport::sendMessage(const uint8_t* message, size_t length, std::string& error) {
    if (!isOpen()) {
        error = "not connected";
        return false;
    }
    if (!checkOutgoingMessage(length, error))
        return false;
    return sendWhole(message, length, error);
}

bool WsTransport::sendWhole(const uint8_t* message, size_t length, std::string& error) {
    std::lock_guard sendGuard(sendMutex_);
    HINTERNET socket = link_->enter(true);
    if (!socket) {
        error = "not connected";
        return false;
    }
    if (beforeSend_)
        beforeSend_();
    // WinHTTP only reads the buffer; its parameter is not const.
    const DWORD code = WinHttpWebSocketSend(socket, WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE,
                                            const_cast<uint8_t*>(message), static_cast<DWORD>(length));
    link_->leave(true);
    if (code != NO_ERROR) {
        error = codeError("send failed", code);
        return false;
    }
    return true;
}

bool WsTransport::receive(uint8_t& type, std::vector<uint8_t>& payload, bool& closed, std::string& error) {
    Link& link = *link_;
    std::unique_lock guard(link.lock);
    if (!link.socket || link.closing) {
        closed = true;
        payload.clear();
        return false;
    }
    Link::Read read;
    if (!link.readerStarted) {
        try {
            std::thread([keep = link_] {
                runThreadBody(
                    "transport reader", [&] { keep->readerLoop(); }, [&] { keep->readerStopped(); });
            }).detach();
            link.readerStarted = true;
        } catch (const std::exception&) {
            // Without a reader thread, read here; only a close that the peer never answers then waits.
            guard.unlock();
            read = link.readOnce(payload);
            guard.lock();
        }
    }
    if (link.readerStarted) {
        link.readBuffer.swap(payload);  // the reader fills the caller's storage
        link.readRequested = true;
        link.readDone = false;
        link.readChanged.notify_all();
        link.readChanged.wait(guard, [&] { return link.readDone || link.closing; });
        if (!link.readChanged.wait_for(guard, std::chrono::milliseconds(kReceiveCloseWaitMs),
                                       [&] { return link.readDone; })) {
            // Closed, and the peer has not answered the close frame: the reader stays behind in WinHTTP.
            closed = true;
            payload.clear();
            return false;
        }
        link.readDone = false;
        payload.swap(link.readBuffer);
        read = std::move(link.read);
    }
    const bool closing = link.closing;
    guard.unlock();

    closed = read.closed;
    if (read.ok) {
        type = read.type;
    } else if (!read.closed) {
        // A receive cut short by close() reports the close, not the error it caused.
        if (closing)
            closed = true;
        else
            error = read.error;
    }
    return read.ok;
}

void WsTransport::close() {
    Link& link = *link_;
    bool sending = false;
    {
        std::lock_guard guard(link.lock);
        if (link.closing)
            return;
        link.closing = true;
        if (!link.socket)
            return;  // never connected, or a connect() in progress that will see `closing`
        sending = link.senders > 0;
    }
    link.readChanged.notify_all();
    // A close frame must not cut into a message being sent: with a send in progress it waits for it.
    if (!sending)
        link.shutdown();
    if (!link.waitIdle(kCloseWaitMs, false)) {
        try {
            std::thread([keep = link_] { runThreadBody("transport closer", [&] { keep->finishClose(); }); }).detach();
        } catch (const std::exception&) {
            // Without a closer the handles stay open until the process ends.
        }
        return;
    }
    link.shutdown();  // if a send held it back and has ended since
    HINTERNET handles[3] = {};
    {
        std::lock_guard guard(link.lock);
        if (link.releasable())
            link.takeHandles(handles);
    }
    Link::closeHandles(handles);
}

bool WsTransport::isOpen() const {
    std::lock_guard guard(link_->lock);
    return link_->socket != nullptr && !link_->closing;
}

}  // namespace tova
