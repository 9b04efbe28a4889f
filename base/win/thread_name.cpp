#include "base/thread_name.h"

#include <windows.h>

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Looked up by name: Windows has it from Windows 10 version 1607 on, and the agent also starts on older
// systems.
SetThreadDescriptionFn setThreadDescription() {
    static const auto function = reinterpret_cast<SetThreadDescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    return function;
}

}  // namespace

void nameThisThread(const char* name) noexcept {
    const SetThreadDescriptionFn set = setThreadDescription();
    if (!set)
        return;
    wchar_t wide[64] = {};
    for (size_t i = 0; i + 1 < sizeof wide / sizeof wide[0] && name[i] != '\0'; ++i)
        wide[i] = static_cast<unsigned char>(name[i]);
    set(GetCurrentThread(), wide);
}
