#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The limits the clipboard bridge puts on text and the texts of its failures. Portable, so the exact texts
// are tested natively; the Windows bridge (clipboard/win/clipboard_bridge.h) applies them.

// Most UTF-8 bytes that cross the clipboard in either direction; a text of exactly this size is allowed.
inline constexpr size_t kClipboardMaxBytes = 131072;

// Whether `text` may be written to the clipboard: 1 to kClipboardMaxBytes bytes. On failure replaces
// `error` with "refusing to write an empty clipboard" or "clipboard text of <n> bytes exceeds the maximum".
[[nodiscard]] bool checkClipboardWrite(std::string_view text, std::string& error);

// Whether text read from the clipboard, already in UTF-8, may be handed on. A text longer than
// kClipboardMaxBytes is emptied, so none of it is sent, and `error` is replaced with
// "clipboard of <n> bytes exceeds the 131072 byte maximum". Success leaves both alone.
[[nodiscard]] bool checkClipboardRead(std::string& text, std::string& error);
