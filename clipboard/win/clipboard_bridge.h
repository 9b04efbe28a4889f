#pragma once

#include <cstddef>
#include <string>

#include "base/clock.h"
#include "clipboard/clipboard.h"

// The Win32 clipboard's Unicode text (CF_UNICODETEXT) as UTF-8, at most kClipboardMaxBytes
// (clipboard/clipboard_rules.h) bytes in either direction. Called from one thread, the session loop's. No
// state: each call opens the clipboard without an owner window and closes it again before it returns. On
// failure `error` is replaced with the failing step and the thread's last-error code in decimal
// ("OpenClipboard failed with 5"); success leaves it alone.

// Up to ten OpenClipboard attempts, 20 ms apart on `clock` (about 200 ms in all, the last wait included), while
// another program holds the clipboard open. On success the calling thread has the clipboard open and must close it.
[[nodiscard]] bool openClipboardWithRetry(Clock& clock, std::string& error);

// Replaces `text` with the clipboard's text up to its first NUL, or up to the end of the clipboard's memory
// block when there is none. A clipboard without text (empty, or only a bitmap) is a success with an empty
// `text`. A text longer than the limit fails and leaves `text` empty.
[[nodiscard]] bool readClipboardText(Clock& clock, std::string& text, std::string& error);

// Replaces the clipboard's content with `text` (1 to kClipboardMaxBytes bytes; malformed UTF-8 becomes
// U+FFFD). An empty or oversized text fails without touching the clipboard. After success the clipboard owns
// the memory block; after a failure nothing is left allocated.
[[nodiscard]] bool writeClipboardText(Clock& clock, const std::string& text, std::string& error);

// The read's counting rule: the UTF-16 units before the first NUL among the whole units of a block of
// `blockBytes` bytes at `data`; nothing past the block is looked at.
size_t clipboardTextUnits(const wchar_t* data, size_t blockBytes);

// The session loop's clipboard on Windows: the three functions above, waiting on `clock`, which is borrowed.
class WindowsClipboard : public Clipboard {
  public:
    explicit WindowsClipboard(Clock& clock) : clock_(clock) {}
    [[nodiscard]] bool read(std::string& text, std::string& error) override;
    [[nodiscard]] bool write(const std::string& text, std::string& error) override;

  private:
    Clock& clock_;
};
