#pragma once

#include "transfer/file_system.h"

// The Windows file system for the transfers: the Downloads folder is the known folder FOLDERID_Downloads
// (SHGetKnownFolderPath, which follows the user's own choice of place), new files are created with CREATE_NEW,
// renames use MoveFileExW without MOVEFILE_REPLACE_EXISTING, so nothing is ever overwritten. Paths are UTF-8;
// each call converts at the boundary. Errors read "<call> failed (0x%08lx)" with GetLastError's code.
class WindowsFileSystem : public FileSystem {
  public:
    bool downloadsFolder(std::string& folder, std::string& error) override;
    std::unique_ptr<WritableFile> createNew(const std::string& path, bool& exists, std::string& error) override;
    RenameOutcome renameNoReplace(const std::string& from, const std::string& to, std::string& error) override;
    bool remove(const std::string& path) override;
    std::unique_ptr<ReadableFile> openRead(const std::string& path, uint64_t& size, std::string& error) override;
};
