#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The file system as the transfers need it: the Downloads folder, new files, renames that never replace, and
// reading a file the user chose. Paths are UTF-8, with backslashes between their parts. The Windows class is
// transfer/win/windows_file_system.h, the fake testing/fake_file_system.h. Used on the transfer thread only.

enum class WriteOutcome { Written, DiskFull, Failed };

class WritableFile {
  public:
    virtual ~WritableFile() = default;
    // Appends `size` bytes. A failure leaves the file open, to be closed and removed.
    [[nodiscard]] virtual WriteOutcome write(const uint8_t* data, size_t size, std::string& error) = 0;
    // Flushes and closes; the file may be renamed after. Called at most once.
    [[nodiscard]] virtual bool close(std::string& error) = 0;
};

class ReadableFile {
  public:
    virtual ~ReadableFile() = default;
    // Reads up to `size` bytes at the current position into `data`; `got` is 0 at the end.
    [[nodiscard]] virtual bool read(uint8_t* data, size_t size, size_t& got, std::string& error) = 0;
};

enum class RenameOutcome { Renamed, Exists, Failed };

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // The user's Downloads folder, without a trailing backslash.
    [[nodiscard]] virtual bool downloadsFolder(std::string& folder, std::string& error) = 0;
    // Creates a new, empty file for writing, only where none exists; null with `error` on failure (`exists` set
    // when that was the reason).
    virtual std::unique_ptr<WritableFile> createNew(const std::string& path, bool& exists, std::string& error) = 0;
    // Renames a closed file; never replaces a file at `to` (Exists then).
    virtual RenameOutcome renameNoReplace(const std::string& from, const std::string& to, std::string& error) = 0;
    // Removes a file; false when it could not be removed (it may not exist).
    virtual bool remove(const std::string& path) = 0;
    // Opens a file for reading and tells its size; null with `error` on failure.
    virtual std::unique_ptr<ReadableFile> openRead(const std::string& path, uint64_t& size, std::string& error) = 0;
};

inline std::string joinPath(const std::string& folder, const std::string& name) {
    return folder + "\\" + name;
}

// The last part of `path` (after its last backslash or slash).
inline std::string lastPathPart(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
