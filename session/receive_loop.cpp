#include "session/receive_loop.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/log_line.h"
#include "base/scheduling_point.h"
#include "input/input_injector.h"
#include "input/parse_input_events.h"
#include "session/message_type.h"

namespace {

std::string text(const std::vector<uint8_t>& payload, size_t limit = SIZE_MAX) {
    const size_t n = std::min(payload.size(), limit);
    return std::string(reinterpret_cast<const char*>(payload.data()), n);
}

uint32_t setting(const std::vector<uint8_t>& payload, const char* key, int32_t fallback) {
    return static_cast<uint32_t>(readJsonInt(payload.data(), payload.size(), key, fallback));
}

}  // namespace

void receiveLoop(tova::Transport& transport, SessionControl& control, InputInjector& injector) {
    uint8_t type = 0;
    std::vector<uint8_t> payload;
    bool closed = false;
    std::string error;
    while (transport.receive(type, payload, closed, error)) {
        schedulingPoint();
        if (isFileMessage(type)) {
            if (control.onFileMessage)
                control.onFileMessage(type, std::move(payload));
            payload.clear();
            continue;
        }
        if (!isHandledInbound(type))
            continue;
        switch (static_cast<MessageType>(type)) {
            case MessageType::StartStream:
                // The settings go before `streaming`, so a loop that sees it also sees them.
                control.indicatorRequested = true;
                control.quality = setting(payload, "quality", 75);
                control.monitorId = setting(payload, "monitorId", 0);
                control.codec = setting(payload, "codec", codecNumber(FrameCodec::Jpeg));
                control.maxFps = setting(payload, "maxFps", 30);
                control.primePending = true;
                control.keyFrameRequested = true;
                control.pointerResendRequested = true;
                schedulingPoint();
                control.streaming = true;
                break;
            case MessageType::StopStream:
                control.streaming = false;
                break;
            case MessageType::StreamSettings:
                control.quality = setting(payload, "quality", 75);
                control.maxFps = setting(payload, "maxFps", 30);
                schedulingPoint();
                control.settingsChanged = true;
                break;
            case MessageType::SelectDisplay:
                control.monitorId = setting(payload, "monitorId", 0);
                schedulingPoint();
                control.displaySwitchRequested = true;
                break;
            case MessageType::InputEvents: {
                std::vector<InputEvent> batch;
                if (parseInputEvents(payload.data(), payload.size(), batch))
                    injector.post(std::move(batch));
                break;
            }
            case MessageType::ClipboardSet:
                if (!payload.empty() && payload.size() <= kClipboardMaxBytes) {
                    std::string clip = text(payload);
                    {
                        std::lock_guard lock(control.clipboardLock);
                        control.pendingClipboard.swap(clip);
                    }
                    schedulingPoint();
                    control.clipboardSetPending = true;
                }
                break;
            case MessageType::Ping:
                control.pingPending = true;
                break;
            case MessageType::EndSession:
                control.receiveEnded = true;
                return;
            case MessageType::ClipboardGet:
                control.clipboardGetRequested = true;
                break;
            case MessageType::TechnicianJoined: {
                const std::string name = text(payload, kMaxNameBytes);
                {
                    std::lock_guard lock(control.controlLock);
                    control.technicianName = name;
                }
                schedulingPoint();
                control.indicatorRequested = true;
                if (control.onTechnicianJoined)
                    control.onTechnicianJoined(name);
                break;
            }
            case MessageType::ConsentRequest: {
                const std::string name = text(payload, kMaxNameBytes);
                logLine("consent: request received for %s\n", name.empty() ? "<unnamed>" : name.c_str());
                break;
            }
            case MessageType::SupportCode:
                if (control.onSupportCode)
                    control.onSupportCode(text(payload));
                break;
            case MessageType::Chat:
                if (control.onTechnicianChat)
                    control.onTechnicianChat(text(payload));
                break;
            default:
                break;
        }
        schedulingPoint();
    }
    schedulingPoint();
    control.receiveEnded = true;
}
