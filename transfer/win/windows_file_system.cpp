#include "transfer/win/windows_file_system.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>

#include "base/win/scoped.h"
#include "base/win/text.h"

namespace {

std::string failure(const char* call, unsigned long code) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (0x%08lx)", call, code);
    return text;
}

// A path longer than MAX_PATH needs the \\?\ form; Downloads folders and their files are rarely that long, but a
// name of 255 units in a deep profile can be.
std::wstring widePath(const std::string& path) {
    std::wstring wide = utf8ToUtf16(path);
    if (wide.size() >= MAX_PATH - 12 && wide.rfind(L"\\\\", 0) != 0)
        wide = L"\\\\?\\" + wide;
    return wide;
}

class WindowsWritableFile : public WritableFile {
  public:
    explicit WindowsWritableFile(UniqueFileHandle file) : file_(std::move(file)) {}
    WriteOutcome write(const uint8_t* data, size_t size, std::string& error) override {
        while (size > 0) {
            const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(file_.get(), data, want, &wrote, nullptr)) {
                const DWORD code = GetLastError();
                error = failure("WriteFile", code);
                return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? WriteOutcome::DiskFull
                                                                                 : WriteOutcome::Failed;
            }
            data += wrote;
            size -= wrote;
        }
        return WriteOutcome::Written;
    }
    bool close(std::string& error) override {
        // Written through before the rename, so a file that is renamed into place is whole.
        if (!FlushFileBuffers(file_.get())) {
            error = failure("FlushFileBuffers", GetLastError());
            file_.reset();
            return false;
        }
        file_.reset();
        return true;
    }

  private:
    UniqueFileHandle file_;
};

class WindowsReadableFile : public ReadableFile {
  public:
    explicit WindowsReadableFile(UniqueFileHandle file) : file_(std::move(file)) {}
    bool read(uint8_t* data, size_t size, size_t& got, std::string& error) override {
        DWORD n = 0;
        if (!ReadFile(file_.get(), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &n, nullptr)) {
            error = failure("ReadFile", GetLastError());
            return false;
        }
        got = n;
        return true;
    }

  private:
    UniqueFileHandle file_;
};

}  // namespace

bool WindowsFileSystem::downloadsFolder(std::string& folder, std::string& error) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path);
    if (FAILED(hr)) {
        CoTaskMemFree(path);
        error = failure("SHGetKnownFolderPath", static_cast<unsigned long>(hr));
        return false;
    }
    folder = utf16ToUtf8(path);
    CoTaskMemFree(path);
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return true;
}

std::unique_ptr<WritableFile> WindowsFileSystem::createNew(const std::string& path, bool& exists, std::string& error) {
    // Not shared for writing or deleting while it is written: nobody else changes it under us.
    UniqueFileHandle file(CreateFileW(widePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        error = failure("CreateFileW", code);
        return nullptr;
    }
    exists = false;
    return std::make_unique<WindowsWritableFile>(std::move(file));
}

RenameOutcome WindowsFileSystem::renameNoReplace(const std::string& from, const std::string& to, std::string& error) {
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return RenameOutcome::Renamed;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return RenameOutcome::Exists;
    error = failure("MoveFileExW", code);
    return RenameOutcome::Failed;
}

bool WindowsFileSystem::remove(const std::string& path) {
    return DeleteFileW(widePath(path).c_str()) != 0;
}

std::unique_ptr<ReadableFile> WindowsFileSystem::openRead(const std::string& path, uint64_t& size, std::string& error) {
    // Shared for reading only: the file cannot change between its hash and its last chunk.
    UniqueFileHandle file(CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = failure("CreateFileW", GetLastError());
        return nullptr;
    }
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file.get(), &length)) {
        error = failure("GetFileSizeEx", GetLastError());
        return nullptr;
    }
    size = static_cast<uint64_t>(length.QuadPart);
    return std::make_unique<WindowsReadableFile>(std::move(file));
}
