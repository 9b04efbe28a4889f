#include "ui/session_callbacks.h"

#include <string>

#include "ui/support_code.h"

namespace {

constexpr char kWaitingText[] = "Waiting for a technician to connect...";
constexpr char kUnnamedTechnician[] = "A TOVA technician";
constexpr char kTechnicianSender[] = "Technician";
constexpr char kBalloonTitle[] = "TOVA Remote Support";

std::string connectedText(const std::string& name) {
    return "Connected - " + name;
}

}  // namespace

void installWindowCallbacks(SessionControl& control, WindowPoster& window) {
    WindowPoster* const target = &window;
    control.onSupportCode = [target](const std::string& code) {
        target->postSupportCode(formatSupportCode(code));
        target->postState(ViewState::Waiting, kWaitingText);
    };
    control.onTechnicianJoined = [target](const std::string& joined) {
        const std::string name = joined.empty() ? std::string(kUnnamedTechnician) : joined;
        target->postTechnicianName(name);
        target->postState(ViewState::InSession, connectedText(name));
        target->postBalloon(kBalloonTitle, connectedText(name));
    };
    control.onTechnicianChat = [target](const std::string& text) { target->postChatLine(kTechnicianSender, text); };
}
