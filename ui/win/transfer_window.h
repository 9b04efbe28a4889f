#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/win/scoped.h"
#include "transfer/transfer_engine.h"

// The window's private message: lParam is a heap TransferView that transferChanged() allocated and the window
// frees.
inline constexpr UINT WM_TRANSFER_VIEW = 0x8101;

inline constexpr wchar_t kTransferWindowClass[] = L"TovaPortableFilesWindow";
inline constexpr wchar_t kTransferWindowTitle[] = L"TOVA Remote Support - Files";
inline constexpr wchar_t kSendFileDialogTitle[] = L"Send a file to your technician";

// Control ids of row r (0 to kTransferRows - 1): its two lines of text, its progress bar, its "Cancel" and its
// "Show in folder" button.
inline constexpr int kTransferRows = 16;
inline constexpr int transferLabelId(int row) {
    return 3000 + row * 4;
}
inline constexpr int transferProgressId(int row) {
    return 3001 + row * 4;
}
inline constexpr int transferCancelId(int row) {
    return 3002 + row * 4;
}
inline constexpr int transferShowId(int row) {
    return 3003 + row * 4;
}

// The files window: one row per transfer of the session (name, size, from whom or to whom, a progress bar, rate
// and time left, "Cancel" while it moves, "Show in folder" once a file landed). It shows itself when a row
// appears; closing it only hides it.
//
// Threads: create(), chooseAndSend() and the destructor on the window's thread (the main thread); the callbacks
// run there. transferChanged() may be called from any thread (the transfer thread) while the object exists: it
// posts a copy and returns; once the window is gone it does nothing.
class TransferWindow : public TransferObserver {
  public:
    TransferWindow() = default;
    ~TransferWindow() override;
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;

    // Creates the (hidden) window. `onCancel` gets the id of a row's transfer, `onSend` the UTF-8 path the user
    // chose. On failure writes `error` and returns false.
    [[nodiscard]] bool create(HINSTANCE instance,
                              std::function<void(uint32_t)> onCancel,
                              std::function<void(const std::string&)> onSend,
                              std::string& error);

    // Opens the standard file dialog over `owner`; the file chosen goes to onSend. Nothing when it is cancelled.
    void chooseAndSend(HWND owner);

    void transferChanged(const TransferView& view) override;

  private:
    struct Row {
        uint32_t id = 0;
        HWND label = nullptr;
        HWND progress = nullptr;
        HWND cancel = nullptr;
        HWND show = nullptr;
        std::wstring path;  // where the landed file is
        bool active = false;
    };

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void show(const TransferView& view);
    Row* rowFor(uint32_t id);
    void layout();
    int scale(int value) const { return MulDiv(value, dpi_, 96); }

    HWND hwnd_ = nullptr;  // under mutex_; written on the window's thread only
    HINSTANCE instance_ = nullptr;
    std::vector<Row> rows_;
    int used_ = 0;  // rows in use, oldest first
    UniqueFont font_;
    int dpi_ = 96;
    std::function<void(uint32_t)> onCancel_;
    std::function<void(const std::string&)> onSend_;
    mutable std::mutex mutex_;
};
