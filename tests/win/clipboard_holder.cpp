// Test helper for the clipboard tests: another program that keeps the clipboard open.
//   clipboard_holder <held event> <release event>
// Opens the clipboard for a window of its own, sets the named "held" event, keeps the clipboard open until
// the named "release" event is set (at most 30 s, so a failed test leaves nothing running), then closes it.
// Exit code 0 after a hold, 2 on bad arguments, 3 when the clipboard cannot be opened.
#include <windows.h>

#include "base/win/scoped.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3)
        return 2;
    const UniqueKernelHandle held(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]));
    const UniqueKernelHandle release(OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
    if (!held || !release)
        return 2;
    // A message-only window, not a null owner: Wine lets a second OpenClipboard(NULL) succeed while another
    // process or thread holds the clipboard open without a window (it compares only the windows), so a
    // windowless holder would not keep the bridge out there.
    const HWND window = CreateWindowExW(0, L"STATIC", L"clipboard holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (!window || !OpenClipboard(window))
        return 3;
    SetEvent(held.get());
    WaitForSingleObject(release.get(), 30000);
    CloseClipboard();
    DestroyWindow(window);
    return 0;
}
