#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transfer/file_system.h"

// A file system in memory: files by path, a Downloads folder that can be missing or read-only, a disk that
// fills after `diskRoom` bytes, and files to read that the test puts in `files`. Open files keep writing into
// the map, so a test sees partial files as Windows would show them.
class FakeFileSystem : public FileSystem {
  public:
    std::map<std::string, std::vector<uint8_t>> files;
    std::string downloads = "C:\\Users\\sam\\Downloads";
    bool downloadsKnown = true;
    bool downloadsWritable = true;
    uint64_t diskRoom = UINT64_MAX;  // bytes the disk still takes
    std::set<std::string> openForWrite;
    int removes = 0;

    bool downloadsFolder(std::string& folder, std::string& error) override {
        if (!downloadsKnown) {
            error = "SHGetKnownFolderPath failed (0x80070002)";
            return false;
        }
        folder = downloads;
        return true;
    }

    std::unique_ptr<WritableFile> createNew(const std::string& path, bool& exists, std::string& error) override {
        exists = files.count(path) > 0;
        if (exists || !downloadsWritable) {
            error = exists ? "the file exists (0x00000050)" : "access is denied (0x00000005)";
            return nullptr;
        }
        files[path];
        openForWrite.insert(path);
        return std::make_unique<File>(*this, path);
    }

    RenameOutcome renameNoReplace(const std::string& from, const std::string& to, std::string& error) override {
        if (openForWrite.count(from)) {
            error = "the file is in use (0x00000020)";
            return RenameOutcome::Failed;
        }
        if (files.count(to))
            return RenameOutcome::Exists;
        auto node = files.extract(from);
        if (node.empty()) {
            error = "the file does not exist (0x00000002)";
            return RenameOutcome::Failed;
        }
        node.key() = to;
        files.insert(std::move(node));
        return RenameOutcome::Renamed;
    }

    bool remove(const std::string& path) override {
        ++removes;
        return !openForWrite.count(path) && files.erase(path) > 0;
    }

    std::unique_ptr<ReadableFile> openRead(const std::string& path, uint64_t& size, std::string& error) override {
        const auto it = files.find(path);
        if (it == files.end()) {
            error = "the file does not exist (0x00000002)";
            return nullptr;
        }
        size = it->second.size();
        return std::make_unique<Reader>(it->second);
    }

    // The paths in the Downloads folder.
    std::vector<std::string> inDownloads() const {
        std::vector<std::string> out;
        for (const auto& [path, bytes] : files)
            if (path.rfind(downloads + "\\", 0) == 0)
                out.push_back(path.substr(downloads.size() + 1));
        return out;
    }

  private:
    class File : public WritableFile {
      public:
        File(FakeFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        ~File() override { fs_.openForWrite.erase(path_); }
        WriteOutcome write(const uint8_t* data, size_t size, std::string& error) override {
            if (size > fs_.diskRoom) {
                error = "there is not enough space on the disk (0x00000070)";
                return WriteOutcome::DiskFull;
            }
            fs_.diskRoom -= size;
            auto& bytes = fs_.files[path_];
            bytes.insert(bytes.end(), data, data + size);
            return WriteOutcome::Written;
        }
        bool close(std::string&) override {
            fs_.openForWrite.erase(path_);
            return true;
        }

      private:
        FakeFileSystem& fs_;
        std::string path_;
    };

    class Reader : public ReadableFile {
      public:
        explicit Reader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
        bool read(uint8_t* data, size_t size, size_t& got, std::string&) override {
            got = std::min(size, bytes_.size() - at_);
            std::memcpy(data, bytes_.data() + at_, got);
            at_ += got;
            return true;
        }

      private:
        std::vector<uint8_t> bytes_;
        size_t at_ = 0;
    };
};
