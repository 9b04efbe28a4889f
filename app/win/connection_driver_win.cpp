#include "app/win/connection_driver_win.h"

#include <objbase.h>

#include <memory>

#include "app/connection_driver.h"
#include "app/win/system_info.h"
#include "base/thread_entry.h"
#include "session/run_session.h"
#include "ui/win/support_window.h"

#ifndef TOVA_SERVER_HOST
#define TOVA_SERVER_HOST "localhost"
#endif

namespace {

constexpr wchar_t kServerHost[] = L"" TOVA_SERVER_HOST;
constexpr uint16_t kServerPort = 443;
constexpr wchar_t kServerPath[] = L"/api/v1/support/ws";

}  // namespace

void ConnectionDriver(DriverArgs* rawArgs) {
    const std::unique_ptr<DriverArgs> args(rawArgs);
    tova::WsTransport& transport = *args->transport;
    SessionControl& control = *args->control;

    ConnectionSteps steps;
    steps.connect = [&](std::string& error) { return transport.connect(kServerHost, kServerPort, kServerPath, error); };
    steps.buildAnnounce = [] { return buildAnnounce(); };
    steps.initializeCom = [] { return SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); };
    steps.runSession = [&](bool comInitialized, const std::function<void()>& sessionOver) {
        runSession(transport, control, kBuildLabel, "interactive", comInitialized, 0, sessionOver);
    };
    SupportWindow& window = *args->window;
    runThreadBody(
        "network", [&] { driveConnection(transport, window, steps); },
        [&] {
            // The session side is over: whatever it left running ends with the closed transport.
            transport.close();
            try {
                window.postState(ViewState::Ended, kSessionEndedText);
            } catch (...) {
            }
        });
}
