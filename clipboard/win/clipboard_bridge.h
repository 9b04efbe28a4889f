#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/win/scoped.h"
#include "clipboard/clipboard.h"

// The Win32 clipboard's Unicode text (CF_UNICODETEXT) as UTF-8, at most kClipboardMaxBytes
// (clipboard/clipboard_rules.h) bytes in either direction. No state: each call opens the clipboard for
// `owner` and closes it again before it returns. On failure `error` is replaced with the failing step and the
// thread's last-error code in decimal ("OpenClipboard failed with 5"); success leaves it alone.
//
// `owner` is a window of the calling thread, and that thread must pump messages between calls: EmptyClipboard
// makes the window that opened the clipboard its owner, and SetClipboardData fails for a clipboard opened
// without one; the owner is then sent messages (WM_DESTROYCLIPBOARD when another program empties the
// clipboard) that the sending program waits for. WindowsClipboard below provides such a window and thread.

// Up to ten OpenClipboard attempts, 20 ms apart on `clock` (about 200 ms in all, the last wait included), while
// another program holds the clipboard open. On success the calling thread has the clipboard open and must close it.
[[nodiscard]] bool openClipboardWithRetry(Clock& clock, HWND owner, std::string& error);

// Replaces `text` with the clipboard's text up to its first NUL, or up to the end of the clipboard's memory
// block when there is none. A clipboard without text (empty, or only a bitmap) is a success with an empty
// `text`. A text longer than the limit fails and leaves `text` empty.
[[nodiscard]] bool readClipboardText(Clock& clock, HWND owner, std::string& text, std::string& error);

// EmptyClipboard, or what a test puts in its place to make it fail.
using EmptyClipboardCall = BOOL(WINAPI*)();

// Replaces the clipboard's content with `text` (1 to kClipboardMaxBytes bytes; malformed UTF-8 becomes
// U+FFFD). An empty or oversized text fails without touching the clipboard, and so does a refused
// EmptyClipboard ("EmptyClipboard failed with <code>"). After success the clipboard owns the memory block;
// after a failure nothing is left allocated and the clipboard is closed.
[[nodiscard]] bool writeClipboardText(Clock& clock,
                                      HWND owner,
                                      const std::string& text,
                                      std::string& error,
                                      EmptyClipboardCall emptyClipboard = &EmptyClipboard);

// The read's counting rule: the UTF-16 units before the first NUL among the whole units of a block of
// `blockBytes` bytes at `data`; nothing past the block is looked at.
size_t clipboardTextUnits(const wchar_t* data, size_t blockBytes);

// The session loop's clipboard on Windows: the functions above, run on a thread of the bridge's own ("clipboard")
// for a message-only window of its own, which that thread pumps whenever it is not working for a call. read() and
// write() hand their work to the thread and wait for its answer (at most the ten open attempts plus the
// clipboard calls); the waits between attempts happen there, on `clock`, which is borrowed.
//
// The thread and its window start with the first call; when the window cannot be created the call fails with
// "CreateWindowExW failed with <code>" and the next call tries again. They end with the object; the text last
// written stays on the clipboard. Use the object from one thread at a time.
class WindowsClipboard : public Clipboard {
  public:
    explicit WindowsClipboard(Clock& clock) : clock_(clock) {}
    ~WindowsClipboard() override;
    WindowsClipboard(const WindowsClipboard&) = delete;
    WindowsClipboard& operator=(const WindowsClipboard&) = delete;

    [[nodiscard]] bool read(std::string& text, std::string& error) override;
    [[nodiscard]] bool write(const std::string& text, std::string& error) override;

    // The window that opens (and after a write owns) the clipboard; null until the thread has started.
    HWND ownerWindow();

  private:
    struct Call {
        bool write = false;
        const std::string* source = nullptr;  // write: the text
        std::string* destination = nullptr;   // read: the text
        std::string* error = nullptr;
        bool ok = false;
        bool done = false;
    };

    [[nodiscard]] bool perform(Call& call);
    [[nodiscard]] bool start(std::string& error);
    void run();
    void serve(Call& call);
    // The thread's body threw: the call it was serving and any later one fail.
    void abandon() noexcept;

    Clock& clock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    Call* pending_ = nullptr;  // handed to the thread, not yet taken
    Call* serving_ = nullptr;  // taken by the thread, not yet done
    bool stopping_ = false;
    bool started_ = false;  // the thread has created its window (window_) or given up (startError_)
    bool ended_ = false;    // the thread's body threw and the thread ended
    std::string startError_;
    HWND window_ = nullptr;
    // Wakes the thread for a call or the stop (auto-reset); created by the first call.
    UniqueKernelHandle wake_;
    std::thread thread_;
};
