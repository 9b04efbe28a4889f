#pragma once

#include <windows.h>

// Sole ownership of one Windows handle. `Traits` names the handle type, the value that means "none" and how
// to free one:
//   struct Traits { using Handle = ...; static Handle invalid(); static void close(Handle); };
// A handle equal to invalid() is never passed to close().
template <typename Traits>
class UniqueHandle {
  public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept : handle_(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

    // Frees the current handle (if any) and takes `handle`.
    void reset(Handle handle = Traits::invalid()) noexcept {
        const Handle old = handle_;
        handle_ = handle;
        if (old != Traits::invalid())
            Traits::close(old);
    }

    // Gives up ownership without freeing.
    [[nodiscard]] Handle release() noexcept {
        const Handle old = handle_;
        handle_ = Traits::invalid();
        return old;
    }

  private:
    Handle handle_ = Traits::invalid();
};

// Kernel objects that use null for "none" (threads, events, processes, mutexes).
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { CloseHandle(handle); }
};

// Kernel objects that use INVALID_HANDLE_VALUE for "none" (CreateFileW, CreateToolhelp32Snapshot).
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { CloseHandle(handle); }
};

// GDI objects freed with DeleteObject: HFONT, HBITMAP, HBRUSH, HPEN, HRGN. Must not be selected into a DC
// when freed.
template <typename T>
struct GdiObjectTraits {
    using Handle = T;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { DeleteObject(handle); }
};

// Device contexts from CreateDCW or CreateCompatibleDC (not GetDC: see ScopedGetDC).
struct DcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { DeleteDC(handle); }
};

// Menus not attached to a window (CreatePopupMenu, CreateMenu).
struct MenuTraits {
    using Handle = HMENU;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { DestroyMenu(handle); }
};

// Icons from CreateIconIndirect, or LoadImageW without LR_SHARED. Shared icons must not be held in one.
struct IconTraits {
    using Handle = HICON;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { DestroyIcon(handle); }
};

// Global memory blocks from GlobalAlloc. A block handed to SetClipboardData belongs to the clipboard once the
// call succeeds: release() it then.
struct GlobalMemoryTraits {
    using Handle = HGLOBAL;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { GlobalFree(handle); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
using UniqueFont = UniqueHandle<GdiObjectTraits<HFONT>>;
using UniqueBitmap = UniqueHandle<GdiObjectTraits<HBITMAP>>;
using UniqueDc = UniqueHandle<DcTraits>;
using UniqueMenu = UniqueHandle<MenuTraits>;
using UniqueIcon = UniqueHandle<IconTraits>;
using UniqueGlobal = UniqueHandle<GlobalMemoryTraits>;

// A DC from GetDC(window), released with ReleaseDC on the same window. Null `window` is the screen.
class ScopedGetDC {
  public:
    explicit ScopedGetDC(HWND window) noexcept : window_(window), dc_(GetDC(window)) {}
    ~ScopedGetDC() {
        if (dc_)
            ReleaseDC(window_, dc_);
    }
    ScopedGetDC(const ScopedGetDC&) = delete;
    ScopedGetDC& operator=(const ScopedGetDC&) = delete;

    HDC get() const noexcept { return dc_; }
    explicit operator bool() const noexcept { return dc_ != nullptr; }

  private:
    HWND window_;
    HDC dc_;
};

// BeginPaint and EndPaint for one scope, in a WM_PAINT handler. EndPaint takes the window and the paint
// information that BeginPaint filled, not one handle, so this is a guard for paired calls rather than a
// UniqueHandle. get() is null when BeginPaint failed.
class ScopedPaint {
  public:
    explicit ScopedPaint(HWND window) noexcept : window_(window), dc_(BeginPaint(window, &paint_)) {}
    ~ScopedPaint() { EndPaint(window_, &paint_); }
    ScopedPaint(const ScopedPaint&) = delete;
    ScopedPaint& operator=(const ScopedPaint&) = delete;

    HDC get() const noexcept { return dc_; }

  private:
    HWND window_;
    PAINTSTRUCT paint_{};
    HDC dc_;
};

// SelectObject for one scope: puts the previous object back on destruction.
class ScopedSelectObject {
  public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~ScopedSelectObject() {
        if (previous_ && previous_ != HGDI_ERROR)
            SelectObject(dc_, previous_);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

// GlobalLock for one scope: GlobalUnlock on destruction when the lock succeeded. get() is null when it
// failed; read GetLastError right after construction.
class ScopedGlobalLock {
  public:
    explicit ScopedGlobalLock(HGLOBAL block) noexcept : block_(block), data_(GlobalLock(block)) {}
    ~ScopedGlobalLock() {
        if (data_)
            GlobalUnlock(block_);
    }
    ScopedGlobalLock(const ScopedGlobalLock&) = delete;
    ScopedGlobalLock& operator=(const ScopedGlobalLock&) = delete;

    void* get() const noexcept { return data_; }

  private:
    HGLOBAL block_;
    void* data_;
};

// Closes a clipboard that this thread has opened (OpenClipboard succeeded) when the scope ends.
class ScopedCloseClipboard {
  public:
    ScopedCloseClipboard() noexcept = default;
    ~ScopedCloseClipboard() { CloseClipboard(); }
    ScopedCloseClipboard(const ScopedCloseClipboard&) = delete;
    ScopedCloseClipboard& operator=(const ScopedCloseClipboard&) = delete;
};
