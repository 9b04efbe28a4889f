#include "app/connection_driver.h"

#include "session/message_type.h"

std::string connectFailedText(const std::string& error) {
    return "Could not reach TOVA Remote Support (" + error +
           "). Check the internet connection on this computer, then close this window and run the tool again.";
}

std::string announceFailedText(const std::string& error) {
    return "Connected, but could not announce this computer to TOVA (" + error + "). Close this window and try again.";
}

void driveConnection(tova::Transport& transport, StatusPoster& window, const ConnectionSteps& steps) {
    std::string error;
    if (!steps.connect(error)) {
        window.postState(ViewState::Ended, connectFailedText(error));
        return;
    }
    if (!transport.send(toByte(MessageType::Announce), steps.buildAnnounce(), error)) {
        window.postState(ViewState::Ended, announceFailedText(error));
        transport.close();
        return;
    }
    const bool comInitialized = steps.initializeCom();
    bool told = false;
    const auto tellEnded = [&] {
        if (told)
            return;
        told = true;
        window.postState(ViewState::Ended, kSessionEndedText);
    };
    steps.runSession(comInitialized, tellEnded);
    tellEnded();
}
