#pragma once

#include <windows.h>
#include <winhttp.h>

#include "base/win/scoped.h"

// WinHTTP handles (sessions, connections, requests, WebSockets), closed with WinHttpCloseHandle.
struct InternetTraits {
    using Handle = HINTERNET;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { WinHttpCloseHandle(handle); }
};
using UniqueInternet = UniqueHandle<InternetTraits>;
