#include "clipboard/clipboard_rules.h"

#include <cstdio>

bool checkClipboardWrite(std::string_view text, std::string& error) {
    if (text.empty()) {
        error = "refusing to write an empty clipboard";
        return false;
    }
    if (text.size() > kClipboardMaxBytes) {
        char message[96];
        std::snprintf(message, sizeof message, "clipboard text of %zu bytes exceeds the maximum", text.size());
        error = message;
        return false;
    }
    return true;
}

bool checkClipboardRead(std::string& text, std::string& error) {
    if (text.size() <= kClipboardMaxBytes)
        return true;
    char message[96];
    std::snprintf(message, sizeof message, "clipboard of %zu bytes exceeds the %zu byte maximum", text.size(),
                  kClipboardMaxBytes);
    error = message;
    text.clear();
    return false;
}
