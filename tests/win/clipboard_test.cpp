#include "clipboard/win/clipboard_bridge.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/win/scoped.h"
#include "clipboard/clipboard_rules.h"
#include "testing/fake_clock.h"

namespace {

// The clipboard set up and inspected directly through Win32, independent of the bridge.

// Replaces the clipboard's content with one CF_UNICODETEXT block holding exactly `size` bytes of `bytes`,
// which need not end in a NUL.
bool putRawText(const void* bytes, size_t size) {
    UniqueGlobal block(GlobalAlloc(GMEM_MOVEABLE, size));
    if (!block)
        return false;
    {
        const ScopedGlobalLock lock(block.get());
        if (!lock.get())
            return false;
        std::memcpy(lock.get(), bytes, size);
    }
    if (!OpenClipboard(nullptr))
        return false;
    const ScopedCloseClipboard close;
    EmptyClipboard();
    if (!SetClipboardData(CF_UNICODETEXT, block.get()))
        return false;
    (void)block.release();
    return true;
}

bool putRawText(const std::wstring& text) {
    return putRawText(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

bool putBitmapOnly() {
    const ScopedGetDC screen(nullptr);
    UniqueBitmap bitmap(CreateCompatibleBitmap(screen.get(), 8, 8));
    if (!bitmap || !OpenClipboard(nullptr))
        return false;
    const ScopedCloseClipboard close;
    EmptyClipboard();
    if (!SetClipboardData(CF_BITMAP, bitmap.get()))
        return false;
    (void)bitmap.release();
    return true;
}

bool emptyClipboard() {
    if (!OpenClipboard(nullptr))
        return false;
    const ScopedCloseClipboard close;
    return EmptyClipboard() != FALSE;
}

// The clipboard's CF_UNICODETEXT up to its NUL, or "<none>" when it holds no text.
std::wstring rawText() {
    if (!OpenClipboard(nullptr))
        return L"<not opened>";
    const ScopedCloseClipboard close;
    const HANDLE handle = GetClipboardData(CF_UNICODETEXT);
    if (!handle)
        return L"<none>";
    const ScopedGlobalLock lock(handle);
    return lock.get() ? std::wstring(static_cast<const wchar_t*>(lock.get())) : L"<not locked>";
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
        ASSERT_TRUE(writeClipboardText(clock, c.text, error)) << c.name << ": " << error;
        EXPECT_EQ(error, "untouched") << c.name;
        EXPECT_TRUE(rawText() == c.onClipboard) << c.name;

        std::string text = "previous";
        ASSERT_TRUE(readClipboardText(clock, text, error)) << c.name << ": " << error;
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
        EXPECT_FALSE(writeClipboardText(clock, c.text, error)) << c.text.size();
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
        EXPECT_FALSE(readClipboardText(clock, text, error)) << c.name;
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
        EXPECT_TRUE(readClipboardText(clock, text, error)) << c.name << ": " << error;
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
        EXPECT_TRUE(readClipboardText(clock, text, error)) << c.name << ": " << error;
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
    EXPECT_FALSE(openClipboardWithRetry(clock, error));
    expectOpenFailure(error);
    EXPECT_EQ(clock.sleeps, tenWaits);

    std::string text = "previous";
    error = "stale";
    clock.sleeps.clear();
    EXPECT_FALSE(readClipboardText(clock, text, error));
    expectOpenFailure(error);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(clock.sleeps, tenWaits);

    error = "stale";
    clock.sleeps.clear();
    EXPECT_FALSE(writeClipboardText(clock, "never written", error));
    expectOpenFailure(error);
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
    EXPECT_TRUE(writeClipboardText(clock, "after the wait", error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(clock.sleeps, (std::vector<int64_t>{20, 20}));
    EXPECT_EQ(holder.finish(), 0u);
    EXPECT_TRUE(rawText() == L"after the wait");
}

}  // namespace
