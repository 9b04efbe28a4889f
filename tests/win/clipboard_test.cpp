#include "clipboard/win/clipboard_bridge.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/win/scoped.h"
#include "clipboard/clipboard_rules.h"
#include "testing/fake_clock.h"

namespace {

// The window the tests hand to the bridge's functions when they call them on the test thread: message-only,
// on the test thread, which pumps only while it waits in SendMessageW (see OtherProgram).
HWND testWindow() {
    static const HWND window = CreateWindowExW(0, L"STATIC", L"clipboard test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                               GetModuleHandleW(nullptr), nullptr);
    return window;
}

// "Another program" that sets up and inspects the clipboard directly through Win32, independent of the bridge:
// a message-only window on a thread of its own that pumps all the time, as a well-behaved program's does, so
// that it answers at once what the clipboard's owner is sent. run() does the work on that thread and waits for
// it; while the test thread waits in SendMessageW it answers messages sent to its own windows, so neither
// thread stalls the other's EmptyClipboard (Wine waits up to 5 s for an owner that does not answer).
class OtherProgram {
  public:
    static OtherProgram& instance() {
        static OtherProgram program;
        return program;
    }

    HWND window() const { return window_; }

    template <typename Work>
    auto run(Work work) {
        decltype(work()) result{};
        std::function<void()> job = [&] { result = work(); };
        SendMessageW(window_, kRunMessage, 0, reinterpret_cast<LPARAM>(&job));
        return result;
    }

  private:
    static constexpr UINT kRunMessage = WM_APP + 7;

    OtherProgram() {
        std::promise<std::pair<HWND, DWORD>> made;
        thread_ = std::thread([this, &made] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = &OtherProgram::proc;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.lpszClassName = L"TovaClipboardTestProgram";
            RegisterClassW(&windowClass);
            const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"other program", 0, 0, 0, 0, 0,
                                                HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
            made.set_value({window, GetCurrentThreadId()});
            MSG message;
            while (window && GetMessageW(&message, nullptr, 0, 0) > 0)
                DispatchMessageW(&message);
            DestroyWindow(window);
        });
        std::tie(window_, threadId_) = made.get_future().get();
    }
    ~OtherProgram() {
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
        thread_.join();
    }

    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kRunMessage) {
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    std::thread thread_;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
};

// Replaces the clipboard's content with one CF_UNICODETEXT block holding exactly `size` bytes of `bytes`,
// which need not end in a NUL.
bool putRawText(const void* bytes, size_t size) {
    return OtherProgram::instance().run([&] {
        UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, size));
        if (!block)
            return false;
        {
            const ScopedGlobalLock lock(block.get());
            if (!lock.get())
                return false;
            std::memcpy(lock.get(), bytes, size);
        }
        if (!OpenClipboard(OtherProgram::instance().window()))
            return false;
        const ScopedCloseClipboard close;
        if (!EmptyClipboard() || !SetClipboardData(CF_UNICODETEXT, block.get()))
            return false;
        (void)block.release();
        return true;
    });
}

bool putRawText(const std::wstring& text) {
    return putRawText(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

bool putBitmapOnly() {
    return OtherProgram::instance().run([] {
        const ScopedGetDC screen(nullptr);
        UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), 8, 8));
        if (!bitmap || !OpenClipboard(OtherProgram::instance().window()))
            return false;
        const ScopedCloseClipboard close;
        if (!EmptyClipboard() || !SetClipboardData(CF_BITMAP, bitmap.get()))
            return false;
        (void)bitmap.release();
        return true;
    });
}

bool emptyClipboard() {
    return OtherProgram::instance().run([] {
        if (!OpenClipboard(OtherProgram::instance().window()))
            return false;
        const ScopedCloseClipboard close;
        return EmptyClipboard() != FALSE;
    });
}

// The clipboard's CF_UNICODETEXT up to its NUL, or "<none>" when it holds no text.
std::wstring rawText() {
    return OtherProgram::instance().run([] {
        if (!OpenClipboard(OtherProgram::instance().window()))
            return std::wstring(L"<not opened>");
        const ScopedCloseClipboard close;
        const HANDLE handle = GetClipboardData(CF_UNICODETEXT);
        if (!handle)
            return std::wstring(L"<none>");
        const ScopedGlobalLock lock(handle);
        return lock.get() ? std::wstring(static_cast<const wchar_t*>(lock.get())) : std::wstring(L"<not locked>");
    });
}

std::wstring repeat(const std::wstring& unit, size_t times) {
    std::wstring out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

std::string repeat(const std::string& unit, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += unit;
    return out;
}

const std::wstring kGrinning{wchar_t(0xD83D), wchar_t(0xDE00)};  // U+1F600, a surrogate pair
const std::string kGrinningUtf8 = "\xF0\x9F\x98\x80";

// Each test starts and ends with an empty clipboard, so none of its text outlives the run.
class ClipboardBridge : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(emptyClipboard()); }
    void TearDown() override { EXPECT_TRUE(emptyClipboard()); }
    // The waits between open attempts pass on this clock, without real time.
    FakeClock clock;
};

TEST_F(ClipboardBridge, RoundTrip) {
    const std::string mixed = "Gr\xC3\xBC\xC3\x9F\x65 " + kGrinningUtf8 + " \xE4\xB8\xAD";  // \x65 is e
    // 32768 four-byte characters: exactly the limit, as 65536 UTF-16 units.
    const std::string pairsAtLimit = repeat(kGrinningUtf8, kClipboardMaxBytes / 4);
    const std::string asciiAtLimit(kClipboardMaxBytes, 'q');
    const struct {
        const char* name;
        std::string text;
        std::wstring onClipboard;
        std::string readBack;
    } cases[] = {
        {"one byte", "a", L"a", "a"},
        {"line breaks", "one\r\ntwo\n", L"one\r\ntwo\n", "one\r\ntwo\n"},
        {"outside the basic plane", mixed, L"Gr\u00fc\u00dfe " + kGrinning + L" \u4e2d", mixed},
        {"limit in surrogate pairs", pairsAtLimit, repeat(kGrinning, kClipboardMaxBytes / 4), pairsAtLimit},
        {"limit in ASCII", asciiAtLimit, std::wstring(kClipboardMaxBytes, L'q'), asciiAtLimit},
        // Malformed UTF-8 is written as U+FFFD, not refused.
        {"malformed", "a\xFF\x62", L"a\ufffdb", "a\xEF\xBF\xBD\x62"},  // \x62 is b
    };
    for (const auto& c : cases) {
        std::string error = "untouched";
        ASSERT_TRUE(writeClipboardText(clock, testWindow(), c.text, error)) << c.name << ": " << error;
        EXPECT_EQ(error, "untouched") << c.name;
        EXPECT_TRUE(rawText() == c.onClipboard) << c.name;

        std::string text = "previous";
        ASSERT_TRUE(readClipboardText(clock, testWindow(), text, error)) << c.name << ": " << error;
        EXPECT_EQ(error, "untouched") << c.name;
        EXPECT_TRUE(text == c.readBack) << c.name << ": " << text.size() << " bytes";
    }
}

TEST_F(ClipboardBridge, RefusedWritesLeaveTheClipboardAlone) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "refusing to write an empty clipboard"},
        {std::string(kClipboardMaxBytes + 1, 'x'), "clipboard text of 131073 bytes exceeds the maximum"},
        {repeat(kGrinningUtf8, kClipboardMaxBytes / 4) + "!", "clipboard text of 131073 bytes exceeds the maximum"},
    };
    ASSERT_TRUE(putRawText(L"keep me"));
    const DWORD sequence = GetClipboardSequenceNumber();
    for (const auto& c : cases) {
        std::string error = "stale";
        EXPECT_FALSE(writeClipboardText(clock, testWindow(), c.text, error)) << c.text.size();
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
    EXPECT_TRUE(rawText() == L"keep me");
}

TEST_F(ClipboardBridge, OversizedTextReadsAsFailureWithNothingOfIt) {
    const struct {
        const char* name;
        std::wstring onClipboard;
    } cases[] = {
        {"one unit over in ASCII", std::wstring(kClipboardMaxBytes + 1, L'q')},
        {"one byte over after surrogate pairs", repeat(kGrinning, kClipboardMaxBytes / 4) + L"!"},
        // 43691 three-byte characters: 131073 bytes from only 43691 units, well inside the unit count.
        {"three-byte characters", std::wstring(43691, L'\u4e2d')},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(putRawText(c.onClipboard)) << c.name;
        std::string text = "previous";
        std::string error;
        EXPECT_FALSE(readClipboardText(clock, testWindow(), text, error)) << c.name;
        EXPECT_EQ(error, "clipboard of 131073 bytes exceeds the 131072 byte maximum") << c.name;
        EXPECT_TRUE(text.empty()) << c.name;
    }
}

TEST(ClipboardTextUnits, StopsAtTheFirstNulOrTheEndOfTheBlock) {
    // The memory goes on past each block's end with more text, which must not be counted.
    const wchar_t memory[] = L"abcdef\0";
    const wchar_t withNul[] = L"ab\0cd";
    const struct {
        const wchar_t* data;
        size_t blockBytes;
        size_t units;
    } cases[] = {
        {memory, 6, 3},    // no NUL inside the block: up to its end
        {memory, 7, 3},    // a half unit at the end is not a unit
        {memory, 1, 0},    // a block too small for one unit
        {memory, 0, 0},    // an empty block
        {memory, 14, 6},   // the NUL is the block's last unit
        {withNul, 12, 2},  // the first NUL wins over the block's end
        {withNul + 2, 8, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clipboardTextUnits(c.data, c.blockBytes), c.units) << c.blockBytes;
}

TEST_F(ClipboardBridge, ReadStopsAtTheFirstNul) {
    // Wine terminates every CF_UNICODETEXT block it hands out by zeroing its last two bytes, so a block
    // without a NUL cannot be put on Wine's clipboard; its bound is covered by ClipboardTextUnits above. An
    // odd-sized block is the nearest: it ends inside a unit, which the read must leave out.
    const struct {
        const char* name;
        std::wstring units;  // the block's bytes are exactly these units (no NUL added)...
        size_t extraBytes;   // ...plus this many bytes of 'Z', too few to make a unit
        std::string text;
    } cases[] = {
        {"odd size", std::wstring(L"abc\0", 4), 1, "abc"},
        {"NUL inside", std::wstring(L"ab\0cd\0", 6), 0, "ab"},
        {"NUL first", std::wstring(L"\0xyz\0", 5), 0, ""},
        {"surrogate pair", kGrinning + L'\0', 0, kGrinningUtf8},
    };
    for (const auto& c : cases) {
        std::string bytes(reinterpret_cast<const char*>(c.units.data()), c.units.size() * sizeof(wchar_t));
        bytes.append(c.extraBytes, 'Z');
        ASSERT_TRUE(putRawText(bytes.data(), bytes.size())) << c.name;
        std::string text = "previous";
        std::string error = "untouched";
        EXPECT_TRUE(readClipboardText(clock, testWindow(), text, error)) << c.name << ": " << error;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(error, "untouched") << c.name;
    }
}

TEST_F(ClipboardBridge, NoTextReadsAsEmptySuccess) {
    const struct {
        const char* name;
        bool (*prepare)();
    } cases[] = {
        {"only a bitmap", &putBitmapOnly},
        {"nothing at all", &emptyClipboard},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.prepare()) << c.name;
        std::string text = "previous";
        std::string error = "untouched";
        EXPECT_TRUE(readClipboardText(clock, testWindow(), text, error)) << c.name << ": " << error;
        EXPECT_EQ(text, "") << c.name;
        EXPECT_EQ(error, "untouched") << c.name;
    }
}

TEST_F(ClipboardBridge, SessionInterfaceUsesTheBridge) {
    WindowsClipboard windows(clock);
    Clipboard& clipboard = windows;
    std::string error;
    ASSERT_TRUE(clipboard.write("through the seam " + kGrinningUtf8, error)) << error;
    EXPECT_TRUE(rawText() == L"through the seam " + kGrinning);
    std::string text;
    ASSERT_TRUE(clipboard.read(text, error)) << error;
    EXPECT_EQ(text, "through the seam " + kGrinningUtf8);
    EXPECT_FALSE(clipboard.write("", error));
    EXPECT_EQ(error, "refusing to write an empty clipboard");
}

// The session's clipboard opens the clipboard for a window of its own, so that window owns it after a write
// (SetClipboardData fails on Windows for a clipboard emptied without an owner), on a thread of its own that
// answers what the owner is sent: another program emptying the clipboard is not kept waiting.
TEST_F(ClipboardBridge, TheSessionsClipboardIsOwnedByAWindowWhoseThreadPumps) {
    WindowsClipboard clipboard(clock);
    EXPECT_EQ(clipboard.ownerWindow(), nullptr) << "nothing started before the first call";
    std::string error;
    ASSERT_TRUE(clipboard.write("owned", error)) << error;
    const HWND owner = clipboard.ownerWindow();
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(GetClipboardOwner(), owner);
    EXPECT_NE(GetWindowThreadProcessId(owner, nullptr), GetCurrentThreadId());
    // Idle, its thread answers at once; the 10 s only keep a thread that never pumps from hanging the test.
    DWORD_PTR result = 0;
    EXPECT_NE(SendMessageTimeoutW(owner, WM_NULL, 0, 0, SMTO_BLOCK, 10000, &result), 0u);

    // Another program empties the clipboard (the owner is sent WM_DESTROYCLIPBOARD) and puts its own text.
    ASSERT_TRUE(putRawText(L"from another program"));
    EXPECT_EQ(GetClipboardOwner(), OtherProgram::instance().window());
    std::string text;
    ASSERT_TRUE(clipboard.read(text, error)) << error;
    EXPECT_EQ(text, "from another program");
    EXPECT_EQ(clipboard.ownerWindow(), owner) << "one window for the object's life";
    ASSERT_TRUE(clipboard.write("owned again", error)) << error;
    EXPECT_EQ(GetClipboardOwner(), owner);
}

// The text written stays on the clipboard when the session's clipboard, its window and its thread end.
TEST_F(ClipboardBridge, WrittenTextOutlivesTheSessionsClipboard) {
    HWND owner = nullptr;
    {
        WindowsClipboard clipboard(clock);
        std::string error;
        ASSERT_TRUE(clipboard.write("left for the user " + kGrinningUtf8, error)) << error;
        owner = clipboard.ownerWindow();
    }
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_TRUE(rawText() == L"left for the user " + kGrinning);
}

BOOL WINAPI refuseEmptyClipboard() {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// EmptyClipboard's answer is checked: refused, the write fails with its code, puts nothing on the clipboard
// and closes it again.
TEST_F(ClipboardBridge, ARefusedEmptyClipboardFailsTheWrite) {
    ASSERT_TRUE(putRawText(L"keep me"));
    const DWORD sequence = GetClipboardSequenceNumber();
    std::string error = "stale";
    EXPECT_FALSE(writeClipboardText(clock, testWindow(), "never written", error, &refuseEmptyClipboard));
    EXPECT_EQ(error, "EmptyClipboard failed with 5");
    EXPECT_EQ(GetOpenClipboardWindow(), nullptr) << "closed again";
    EXPECT_EQ(GetClipboardSequenceNumber(), sequence);
    EXPECT_TRUE(rawText() == L"keep me");
}

// Another process (tests/win/clipboard_holder.cpp, built beside this executable) that holds the clipboard open
// with a window of its own until told to let go.
class ClipboardHolder {
  public:
    ClipboardHolder() {
        const std::wstring suffix = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++count_);
        const std::wstring heldName = L"tova_clipboard_held_" + suffix;
        const std::wstring releaseName = L"tova_clipboard_release_" + suffix;
        held_.reset(CreateEventW(nullptr, TRUE, FALSE, heldName.c_str()));
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));

        wchar_t path[MAX_PATH];
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring exe(path, length);
        exe.resize(exe.find_last_of(L"\\/") + 1);
        exe += L"clipboard_holder.exe";
        std::wstring commandLine = L"\"" + exe + L"\" " + heldName + L" " + releaseName;

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info))
            return;
        process_.reset(info.hProcess);
        CloseHandle(info.hThread);
        // Held once the event is set; the holder ending first means it could not open the clipboard.
        const HANDLE waits[] = {held_.get(), process_.get()};
        holding_ = WaitForMultipleObjects(2, waits, FALSE, 10000) == WAIT_OBJECT_0;
    }
    ~ClipboardHolder() {
        if (!process_)
            return;
        letGo();
        if (WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0)
            TerminateProcess(process_.get(), 1);
        WaitForSingleObject(process_.get(), 5000);
    }
    ClipboardHolder(const ClipboardHolder&) = delete;
    ClipboardHolder& operator=(const ClipboardHolder&) = delete;

    bool holding() const { return holding_; }
    void letGo() { SetEvent(release_.get()); }

    // Waits until the holder has closed the clipboard and ended; its exit code.
    DWORD finish() {
        letGo();
        WaitForSingleObject(process_.get(), 5000);
        DWORD code = 1;
        GetExitCodeProcess(process_.get(), &code);
        return code;
    }

  private:
    static inline int count_ = 0;
    UniqueKernelHandle held_;
    UniqueKernelHandle release_;
    UniqueKernelHandle process_;
    bool holding_ = false;
};

// "OpenClipboard failed with " and a decimal code, nothing else.
void expectOpenFailure(const std::string& error) {
    const std::string prefix = "OpenClipboard failed with ";
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    const std::string code = error.substr(prefix.size());
    EXPECT_FALSE(code.empty()) << error;
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << error;
}

TEST_F(ClipboardBridge, HeldOpenByAnotherProgramFailsAfterTenWaits) {
    ASSERT_TRUE(putRawText(L"before"));
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());

    // Ten attempts with a 20 ms wait after each, the last one included.
    const std::vector<int64_t> tenWaits(10, 20);
    std::string error = "stale";
    EXPECT_FALSE(openClipboardWithRetry(clock, testWindow(), error));
    expectOpenFailure(error);
    EXPECT_EQ(clock.sleeps, tenWaits);

    std::string text = "previous";
    error = "stale";
    clock.sleeps.clear();
    EXPECT_FALSE(readClipboardText(clock, testWindow(), text, error));
    expectOpenFailure(error);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(clock.sleeps, tenWaits);

    error = "stale";
    clock.sleeps.clear();
    EXPECT_FALSE(writeClipboardText(clock, testWindow(), "never written", error));
    expectOpenFailure(error);
    EXPECT_EQ(clock.sleeps, tenWaits);

    EXPECT_EQ(holder.finish(), 0u);
    EXPECT_TRUE(rawText() == L"before");
}

// Through the session's clipboard the open attempts wait on its clock as well, on its thread.
TEST_F(ClipboardBridge, TheSessionsClipboardWaitsOnItsClock) {
    WindowsClipboard clipboard(clock);
    std::string error;
    ASSERT_TRUE(clipboard.write("before", error)) << error;
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    // The work, waits included, runs on the thread of the window it opens the clipboard for.
    std::vector<DWORD> waitingThreads;
    clock.onTick = [&](int64_t) { waitingThreads.push_back(GetCurrentThreadId()); };
    const std::vector<int64_t> tenWaits(10, 20);
    error = "stale";
    EXPECT_FALSE(clipboard.write("never written", error));
    expectOpenFailure(error);
    EXPECT_EQ(clock.sleeps, tenWaits);
    EXPECT_EQ(waitingThreads, std::vector<DWORD>(10, GetWindowThreadProcessId(clipboard.ownerWindow(), nullptr)));
    std::string text = "previous";
    error = "stale";
    clock.sleeps.clear();
    EXPECT_FALSE(clipboard.read(text, error));
    expectOpenFailure(error);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(clock.sleeps, tenWaits);
    EXPECT_EQ(holder.finish(), 0u);
    EXPECT_TRUE(rawText() == L"before");
}

TEST_F(ClipboardBridge, ClipboardFreedDuringTheWaitsIsUsed) {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.holding());
    // The holder lets go (and has closed the clipboard) during the second wait: the third attempt gets it.
    clock.onTick = [&](int64_t) {
        if (clock.sleeps.size() == 2) {
            EXPECT_EQ(holder.finish(), 0u);
        }
    };
    std::string error = "untouched";
    EXPECT_TRUE(writeClipboardText(clock, testWindow(), "after the wait", error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{20, 20}));
    EXPECT_EQ(holder.finish(), 0u);
    EXPECT_TRUE(rawText() == L"after the wait");
}

}  // namespace
