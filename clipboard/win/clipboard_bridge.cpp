#include "clipboard/win/clipboard_bridge.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "base/win/scoped.h"
#include "base/win/text.h"
#include "clipboard/clipboard_rules.h"

namespace {

constexpr int kOpenAttempts = 10;
// Programs that read the clipboard usually hold it open for a few milliseconds; ten waits of 20 ms bound
// how long a request can stall the session loop.
constexpr int64_t kOpenRetryDelayMs = 20;

}  // namespace

bool openClipboardWithRetry(Clock& clock, std::string& error) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        // No owner window: the session loop's thread has none.
        if (OpenClipboard(nullptr))
            return true;
        clock.sleepMs(kOpenRetryDelayMs);
    }
    // Read after the last wait; sleeping does not change the last-error code.
    error = clipboardStepFailure("OpenClipboard", GetLastError());
    return false;
}

size_t clipboardTextUnits(const wchar_t* data, size_t blockBytes) {
    // Another program may have put text there without a terminating NUL: stop at the block's end.
    return wcsnlen(data, blockBytes / sizeof(wchar_t));
}

bool readClipboardText(Clock& clock, std::string& text, std::string& error) {
    text.clear();
    if (!openClipboardWithRetry(clock, error))
        return false;
    {
        const ScopedCloseClipboard close;
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT))
            return true;
        // The handle stays the clipboard's: it is locked and read, never freed here.
        const HANDLE handle = GetClipboardData(CF_UNICODETEXT);
        if (!handle) {
            error = clipboardStepFailure("GetClipboardData", GetLastError());
            return false;
        }
        const ScopedGlobalLock lock(handle);
        if (!lock.get()) {
            error = clipboardStepFailure("GlobalLock", GetLastError());
            return false;
        }
        const auto* data = static_cast<const wchar_t*>(lock.get());
        text = utf16ToUtf8(std::wstring_view(data, clipboardTextUnits(data, GlobalSize(handle))));
    }
    return checkClipboardRead(text, error);
}

bool writeClipboardText(Clock& clock, const std::string& text, std::string& error) {
    if (!checkClipboardWrite(text, error))
        return false;
    const std::wstring wide = utf8ToUtf16(text);
    if (wide.empty()) {
        error = "clipboard text could not be converted from UTF-8";
        return false;
    }
    // CF_UNICODETEXT wants a movable block holding the text and one terminating NUL unit.
    const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, bytes));
    if (!block) {
        error = clipboardStepFailure("GlobalAlloc", GetLastError());
        return false;
    }
    {
        const ScopedGlobalLock lock(block.get());
        if (!lock.get()) {
            error = clipboardStepFailure("GlobalLock", GetLastError());
            return false;
        }
        std::memcpy(lock.get(), wide.c_str(), bytes);
    }
    if (!openClipboardWithRetry(clock, error))
        return false;
    // Declared after `block`, so the clipboard is closed before a refused block is freed.
    const ScopedCloseClipboard close;
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, block.get())) {
        error = clipboardStepFailure("SetClipboardData", GetLastError());
        return false;
    }
    // The clipboard owns the block now and frees it when its content is next replaced.
    (void)block.release();
    return true;
}

bool WindowsClipboard::read(std::string& text, std::string& error) {
    return readClipboardText(clock_, text, error);
}

bool WindowsClipboard::write(const std::string& text, std::string& error) {
    return writeClipboardText(clock_, text, error);
}
