// The agent's process: the support window on the main thread, the connection on the network thread.

#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/connection_driver.h"
#include "app/win/connection_driver_win.h"
#include "app/win/dpi_awareness.h"
#include "base/log_line.h"
#include "base/win/text.h"
#include "base/win/windows_clock.h"
#include "session/message_type.h"
#include "session/session_control.h"
#include "transfer/transfer_worker.h"
#include "transfer/win/windows_file_system.h"
#include "transport/win/ws_transport.h"
#include "ui/session_callbacks.h"
#include "ui/ui_callbacks.h"
#include "ui/win/support_window.h"
#include "ui/win/transfer_window.h"

namespace {

// How long the process waits for the network thread once the window has gone. An ordinary stop takes well
// under a second; a send to a server that has stopped reading stays inside WinHTTP for up to half a
// minute, and a connection attempt for as long as the server takes to answer. The session is over by then
// and nothing is left to save, so the process does not wait longer than this.
constexpr auto kNetworkStopWait = std::chrono::milliseconds(2000);

#ifdef TOVA_VERBOSE
constexpr LogLevel kLogLevel = LogLevel::Verbose;  // a measurement build
#else
constexpr LogLevel kLogLevel = LogLevel::Normal;
#endif

void showStartupError(const std::string& error) {
    const std::wstring text =
        utf8ToUtf16("TOVA Remote Support could not start (" + error + "). Please try running it again.");
    MessageBoxW(nullptr, text.c_str(), L"TOVA Remote Support", MB_ICONERROR);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    setLogLevel(kLogLevel);
    (void)declareDpiAware(systemDpiAwarenessCalls());

    // The process's long-lived objects, destroyed in reverse order when this frame ends.
    SupportWindow window;
    TransferWindow filesWindow;
    tova::WsTransport transport;
    SessionControl control;
    UiCallbacks uiCallbacks;
    WindowsFileSystem fileSystem;
    WindowsClock transferClock;
    // Files in and out on a thread of their own; it stops (removing partial files) when the session is over,
    // and is destroyed before the transport and the windows it uses.
    TransferWorker transfers(
        fileSystem, transferClock,
        [t = &transport](uint8_t type, const std::vector<uint8_t>& payload) {
            std::string ignored;
            return t->sendBytes(type, payload.data(), payload.size(), ignored);
        },
        filesWindow, [c = &control] { return c->receiveEnded.load(); },
        [c = &control] {
            std::lock_guard lock(c->controlLock);
            return c->technicianName;
        });
    std::thread networkThread;

    // The receive thread's announcements (support code, technician, chat) are posted to the window, whose
    // object outlives that thread: the network thread, which joins it, is joined below.
    installWindowCallbacks(control, window);
    uiCallbacks.onNewCode = [t = &transport] {
        std::string ignored;
        (void)t->send(toByte(MessageType::NewCodeRequest), std::string(), ignored);
    };
    uiCallbacks.onDisconnect = [t = &transport] { t->close(); };
    uiCallbacks.onSendFile = [f = &filesWindow, w = &window] { f->chooseAndSend(w->window()); };
    uiCallbacks.onSendChat = [t = &transport](const std::string& text) {
        std::string ignored;
        (void)t->send(toByte(MessageType::Chat), text, ignored);
    };

    HINSTANCE module = GetModuleHandleW(nullptr);
    std::string error;
    if (!window.create(module, uiCallbacks, error)) {
        showStartupError(error);
        return 1;
    }
    // Without the files window or its thread the agent still serves the session; offers then go unanswered
    // and time out on the technician's side.
    if (filesWindow.create(
            module, [w = &transfers](uint32_t id) { w->cancel(id); },
            [w = &transfers](const std::string& path) { w->sendFile(path); }, error) &&
        transfers.start(error)) {
        control.onFileMessage = [w = &transfers](uint8_t type, std::vector<uint8_t>&& payload) {
            w->post(type, std::move(payload));
        };
    } else {
        logLine("files: %s\n", error.c_str());
        error.clear();
    }

    auto args = std::make_unique<DriverArgs>(DriverArgs{&transport, &control, &window});
    std::promise<void> networkDone;
    std::future<void> networkEnded = networkDone.get_future();
    try {
        networkThread = std::thread([driverArgs = args.get(), done = std::move(networkDone)]() mutable {
            ConnectionDriver(driverArgs);
            done.set_value();
        });
        args.release();  // the thread owns it now
    } catch (const std::exception&) {
        window.setState(ViewState::Ended, utf8ToUtf16(kConnectionNotStartedText));
    }

    const int exitCode = window.runMessageLoop();
    transport.close();
    if (networkThread.joinable()) {
        if (networkEnded.wait_for(kNetworkStopWait) != std::future_status::ready) {
            // The network thread is still inside a blocking call. Ending the process here skips the
            // destructors that would wait for it; TerminateProcess rather than ExitProcess, because
            // ExitProcess would run the libraries' detach code while their locks may be held by a thread
            // it has already stopped. Every log line is out already: the logger flushes each one.
            TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
        }
        networkThread.join();
    }
    return exitCode;
}
