#include "ui/win/transfer_window.h"

#include <algorithm>

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include "base/win/text.h"
#include "transfer/transfer_text.h"

namespace {

// Design units (96 DPI).
constexpr int kWidth = 440;
constexpr int kMargin = 10;
constexpr int kRowHeight = 66;
constexpr int kLabelHeight = 32;
constexpr int kBarHeight = 16;
constexpr int kButtonHeight = 24;
constexpr int kCancelWidth = 70;
constexpr int kShowWidth = 100;

}  // namespace

TransferWindow::~TransferWindow() {
    HWND window = nullptr;
    {
        std::lock_guard lock(mutex_);
        window = hwnd_;
    }
    if (window)
        DestroyWindow(window);
}

bool TransferWindow::create(HINSTANCE instance,
                            std::function<void(uint32_t)> onCancel,
                            std::function<void(const std::string&)> onSend,
                            std::string& error) {
    instance_ = instance;
    onCancel_ = std::move(onCancel);
    onSend_ = std::move(onSend);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kTransferWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        error = "RegisterClassExW failed for the files window";
        return false;
    }
    HDC screen = GetDC(nullptr);
    dpi_ = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, scale(kWidth), scale(kRowHeight)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    HWND window = CreateWindowExW(0, kTransferWindowClass, kTransferWindowTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (!window) {
        error = "CreateWindowExW failed for the files window";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        hwnd_ = window;
    }
    font_.reset(CreateFontW(-scale(12), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                            CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI"));
    rows_.resize(kTransferRows);
    for (int r = 0; r < kTransferRows; ++r) {
        auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
            HWND h = CreateWindowExW(0, cls, text, WS_CHILD | style, 0, 0, 0, 0, window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            if (h && font_)
                SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
            return h;
        };
        Row& row = rows_[r];
        row.label = child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, transferLabelId(r));
        row.progress = child(PROGRESS_CLASSW, L"", 0, transferProgressId(r));
        if (row.progress)
            SendMessageW(row.progress, PBM_SETRANGE32, 0, 1000);
        row.cancel = child(L"BUTTON", L"Cancel", BS_PUSHBUTTON, transferCancelId(r));
        row.show = child(L"BUTTON", L"Show in folder", BS_PUSHBUTTON, transferShowId(r));
    }
    layout();
    return true;
}

void TransferWindow::chooseAndSend(HWND owner) {
    std::wstring file(32768, L'\0');
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrFilter = L"All files\0*.*\0";
    ofn.lpstrTitle = kSendFileDialogTitle;
    // Only a file the user picks here ever leaves: no path comes from anywhere else.
    ofn.Flags =
        OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY | OFN_DONTADDTORECENT;
    // comdlg32 is loaded when the dialog is first wanted, from the system folder only: the executable imports
    // nothing more than a session needs, and a DLL of that name beside it is never the one loaded.
    static const auto open = [] {
        HMODULE dialogs = LoadLibraryExW(L"comdlg32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dialogs ? reinterpret_cast<BOOL(WINAPI*)(LPOPENFILENAMEW)>(
                             reinterpret_cast<void*>(GetProcAddress(dialogs, "GetOpenFileNameW")))
                       : nullptr;
    }();
    if (!open || !open(&ofn))
        return;
    file.resize(wcslen(file.c_str()));
    if (onSend_ && !file.empty())
        onSend_(utf16ToUtf8(file));
}

void TransferWindow::transferChanged(const TransferView& view) {
    auto copy = std::make_unique<TransferView>(view);
    std::lock_guard lock(mutex_);
    if (hwnd_ && PostMessageW(hwnd_, WM_TRANSFER_VIEW, 0, reinterpret_cast<LPARAM>(copy.get())))
        (void)copy.release();  // the window frees it
}

LRESULT CALLBACK TransferWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TransferWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handleMessage(window, message, wParam, lParam)
                : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT TransferWindow::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TRANSFER_VIEW: {
            std::unique_ptr<TransferView> view(reinterpret_cast<TransferView*>(lParam));
            show(*view);
            return 0;
        }
        case WM_CLOSE:
            ShowWindow(window, SW_HIDE);
            return 0;
        case WM_COMMAND: {
            if (HIWORD(wParam) != BN_CLICKED)
                break;
            // By the button's handle: rows move when old ones make room, their controls with them.
            HWND button = reinterpret_cast<HWND>(lParam);
            for (Row& row : rows_) {
                if (button && button == row.cancel && row.active && onCancel_) {
                    onCancel_(row.id);
                    EnableWindow(row.cancel, FALSE);
                } else if (button && button == row.show && !row.path.empty()) {
                    // Explorer opens the folder with the file selected; the file itself is never opened.
                    const std::wstring args = L"/select,\"" + row.path + L"\"";
                    ShellExecuteW(window, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL);
                }
            }
            return 0;
        }
        case WM_DESTROY: {
            {
                std::lock_guard lock(mutex_);
                hwnd_ = nullptr;
            }
            MSG pending;
            while (PeekMessageW(&pending, window, WM_TRANSFER_VIEW, WM_TRANSFER_VIEW, PM_REMOVE))
                delete reinterpret_cast<TransferView*>(pending.lParam);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TransferWindow::Row* TransferWindow::rowFor(uint32_t id) {
    for (int r = 0; r < used_; ++r)
        if (rows_[r].id == id)
            return &rows_[r];
    if (used_ == kTransferRows) {
        // Full: the oldest row that has ended makes room (at most 16 transfers run at once, so one has).
        int gone = -1;
        for (int r = 0; r < used_ && gone < 0; ++r)
            if (!rows_[r].active)
                gone = r;
        if (gone < 0)
            return nullptr;
        Row freed = rows_[gone];
        rows_.erase(rows_.begin() + gone);
        rows_.push_back(freed);
        --used_;
        // Controls keep their ids; the rows' order on screen is the order of rows_.
    }
    Row& row = rows_[used_++];
    row.id = id;
    row.path.clear();
    return &row;
}

void TransferWindow::show(const TransferView& view) {
    Row* row = rowFor(view.id);
    if (!row)
        return;
    row->active = view.state == TransferState::Preparing || view.state == TransferState::Moving ||
                  view.state == TransferState::Checking;
    const std::wstring text = utf8ToUtf16(transferTitle(view) + "\r\n" + transferProgress(view));
    SetWindowTextW(row->label, text.c_str());
    const int permille = view.size ? static_cast<int>(view.done * 1000 / view.size) : 0;
    SendMessageW(row->progress, PBM_SETPOS, static_cast<WPARAM>(permille), 0);
    EnableWindow(row->cancel, row->active);
    if (view.state == TransferState::Done && view.direction == TransferDirection::Incoming)
        row->path = utf8ToUtf16(view.path);
    layout();
    HWND window = nullptr;
    {
        std::lock_guard lock(mutex_);
        window = hwnd_;
    }
    if (window && !IsWindowVisible(window))
        ShowWindow(window, SW_SHOWNORMAL);
}

void TransferWindow::layout() {
    HWND window = nullptr;
    {
        std::lock_guard lock(mutex_);
        window = hwnd_;
    }
    if (!window)
        return;
    const int width = scale(kWidth) - 2 * scale(kMargin);
    for (int r = 0; r < kTransferRows; ++r) {
        const Row& row = rows_[r];
        const bool on = r < used_;
        const int top = r * scale(kRowHeight) + scale(kMargin) / 2;
        const int barTop = top + scale(kLabelHeight) + scale(4);
        const int showX = scale(kMargin) + width - scale(kShowWidth);
        const int cancelX = showX - scale(6) - scale(kCancelWidth);
        MoveWindow(row.label, scale(kMargin), top, width, scale(kLabelHeight), TRUE);
        MoveWindow(row.progress, scale(kMargin), barTop + (scale(kButtonHeight) - scale(kBarHeight)) / 2,
                   cancelX - scale(6) - scale(kMargin), scale(kBarHeight), TRUE);
        MoveWindow(row.cancel, cancelX, barTop, scale(kCancelWidth), scale(kButtonHeight), TRUE);
        MoveWindow(row.show, showX, barTop, scale(kShowWidth), scale(kButtonHeight), TRUE);
        ShowWindow(row.label, on ? SW_SHOWNA : SW_HIDE);
        ShowWindow(row.progress, on ? SW_SHOWNA : SW_HIDE);
        ShowWindow(row.cancel, on && row.active ? SW_SHOWNA : SW_HIDE);
        ShowWindow(row.show, on && !row.path.empty() ? SW_SHOWNA : SW_HIDE);
    }
    RECT frame{0, 0, scale(kWidth), std::max(1, used_) * scale(kRowHeight) + scale(kMargin)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE, 0);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
