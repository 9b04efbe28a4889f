#include "clipboard/win/clipboard_bridge.h"

#include <cstring>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/error_text.h"
#include "base/thread_entry.h"
#include "base/win/text.h"
#include "clipboard/clipboard_rules.h"

namespace {

constexpr int kOpenAttempts = 10;
// Programs that read the clipboard usually hold it open for a few milliseconds; ten waits of 20 ms bound
// how long a request can stall the session loop.
constexpr int64_t kOpenRetryDelayMs = 20;

constexpr wchar_t kOwnerClass[] = L"TovaClipboardOwner";

}  // namespace

bool openClipboardWithRetry(Clock& clock, HWND owner, std::string& error) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (OpenClipboard(owner))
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

bool readClipboardText(Clock& clock, HWND owner, std::string& text, std::string& error) {
    text.clear();
    if (!openClipboardWithRetry(clock, owner, error))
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

bool writeClipboardText(Clock& clock,
                        HWND owner,
                        const std::string& text,
                        std::string& error,
                        EmptyClipboardCall emptyClipboard) {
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
    if (!openClipboardWithRetry(clock, owner, error))
        return false;
    // Declared after `block`, so the clipboard is closed before a refused block is freed.
    const ScopedCloseClipboard close;
    // This makes `owner` the clipboard's owner, without which SetClipboardData fails.
    if (!emptyClipboard()) {
        error = clipboardStepFailure("EmptyClipboard", GetLastError());
        return false;
    }
    if (!SetClipboardData(CF_UNICODETEXT, block.get())) {
        error = clipboardStepFailure("SetClipboardData", GetLastError());
        return false;
    }
    // The clipboard owns the block now and frees it when its content is next replaced.
    (void)block.release();
    return true;
}

WindowsClipboard::~WindowsClipboard() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    SetEvent(wake_.get());
    thread_.join();
}

bool WindowsClipboard::read(std::string& text, std::string& error) {
    Call call;
    call.destination = &text;
    call.error = &error;
    return perform(call);
}

bool WindowsClipboard::write(const std::string& text, std::string& error) {
    Call call;
    call.write = true;
    call.source = &text;
    call.error = &error;
    return perform(call);
}

HWND WindowsClipboard::ownerWindow() {
    std::lock_guard lock(mutex_);
    return window_;
}

bool WindowsClipboard::perform(Call& call) {
    if (!start(*call.error))
        return false;
    std::unique_lock lock(mutex_);
    if (ended_) {
        *call.error = "the clipboard thread has stopped";
        return false;
    }
    pending_ = &call;
    lock.unlock();
    SetEvent(wake_.get());
    lock.lock();
    // No lock is held while the thread works: the wait releases the mutex.
    changed_.wait(lock, [&] { return call.done; });
    return call.ok;
}

bool WindowsClipboard::start(std::string& error) {
    if (thread_.joinable())
        return true;
    if (!wake_) {
        wake_.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!wake_) {
            error = clipboardStepFailure("CreateEventW", GetLastError());
            return false;
        }
    }
    {
        std::lock_guard lock(mutex_);
        started_ = false;
        startError_.clear();
    }
    try {
        thread_ = std::thread([this] {
            runThreadBody(
                "clipboard", [this] { run(); }, [this] { abandon(); });
        });
    } catch (const std::system_error& e) {
        error = std::string("could not start the clipboard thread: ") + e.what();
        return false;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    if (window_)
        return true;
    // The thread could not make its window and has ended; the next call tries again.
    error = startError_.empty() ? "the clipboard thread has stopped" : startError_;
    lock.unlock();
    thread_.join();
    return false;
}

void WindowsClipboard::run() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kOwnerClass;
    RegisterClassExW(&windowClass);  // already registered by an earlier object: fine
    // Message-only: never shown, never enumerated, and no broadcast reaches it.
    const HWND window =
        CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    {
        std::lock_guard lock(mutex_);
        if (!window)
            startError_ = clipboardStepFailure("CreateWindowExW", GetLastError());
        window_ = window;
        started_ = true;
    }
    changed_.notify_all();
    if (!window)
        return;

    const HANDLE wake = wake_.get();
    for (;;) {
        // Sent messages are delivered inside PeekMessage, so the window answers at once whenever the thread is
        // not inside a clipboard call.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Call* call = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            call = std::exchange(pending_, nullptr);
            serving_ = call;
        }
        if (call) {
            serve(*call);
            continue;  // look at the queue and the flags again before waiting
        }
        if (MsgWaitForMultipleObjectsEx(1, &wake, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_FAILED) {
            // Nothing could wake the thread any more: end it, which fails this call and every later one.
            throw std::runtime_error(clipboardStepFailure("MsgWaitForMultipleObjectsEx", GetLastError()));
        }
    }
    {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
    }
    // The clipboard keeps its content when its owner goes: the text is not rendered on demand.
    DestroyWindow(window);
}

void WindowsClipboard::serve(Call& call) {
    const HWND window = ownerWindow();
    const bool ok = call.write ? writeClipboardText(clock_, window, *call.source, *call.error)
                               : readClipboardText(clock_, window, *call.destination, *call.error);
    {
        std::lock_guard lock(mutex_);
        call.ok = ok;
        call.done = true;
        serving_ = nullptr;
    }
    changed_.notify_all();
}

void WindowsClipboard::abandon() noexcept {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        for (Call* call : {serving_, std::exchange(pending_, nullptr)}) {
            if (call && !call->done) {
                try {
                    *call->error = "the clipboard thread has stopped";
                } catch (...) {
                }
                call->ok = false;
                call->done = true;
            }
        }
        serving_ = nullptr;
        // The thread's window goes with the thread.
        window_ = nullptr;
        // A thread that failed before it made its window must not leave start() waiting.
        started_ = true;
    }
    changed_.notify_all();
}
