#include "transfer/transfer_text.h"

#include <cstdio>

std::string sizeText(uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (value < 10)
        std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(static_cast<int64_t>(value * 10)) / 10,
                      kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(value), kUnits[unit]);
    return text;
}

std::string durationText(int64_t seconds) {
    if (seconds < 0)
        return "";
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string transferTitle(const TransferView& view) {
    std::string title = view.name + " (" + sizeText(view.size) + ")";
    if (view.direction == TransferDirection::Outgoing)
        return title + " to the technician";
    return title + " from " + (view.peer.empty() ? std::string("the technician") : view.peer);
}

std::string transferProgress(const TransferView& view) {
    const bool in = view.direction == TransferDirection::Incoming;
    switch (view.state) {
        case TransferState::Preparing:
            return "Preparing to send";
        case TransferState::Checking:
            return "Sent; waiting for the technician's side to confirm";
        case TransferState::Done:
            return in ? "Saved in Downloads as " + view.name : "Sent";
        case TransferState::Failed:
            return (in ? "Not saved: " : "Not sent: ") + view.text;
        case TransferState::Moving:
            break;
    }
    const int percent = view.size ? static_cast<int>(view.done * 100 / view.size) : 0;
    std::string line = (in ? "Receiving: " : "Sending: ") + std::to_string(percent) + " %";
    if (view.bytesPerSecond > 0) {
        line += " - " + sizeText(static_cast<uint64_t>(view.bytesPerSecond)) + "/s";
        if (view.secondsLeft >= 0)
            line += ", " + durationText(view.secondsLeft) + " left";
    }
    return line;
}
