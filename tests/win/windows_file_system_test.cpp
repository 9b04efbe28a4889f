// The Windows file system of the transfers against the real (Wine) file system, in a temporary directory: new
// files never replace, renames never replace, writes land, long paths work, and the known Downloads folder is
// found.

#include "transfer/win/windows_file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win/text.h"

namespace {

class WindowsFileSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        folder = utf16ToUtf8(temp) + "tova-fs-test-" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(utf8ToUtf16(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    void TearDown() override {
        for (const std::string& path : made)
            DeleteFileW(utf8ToUtf16(path).c_str());
        RemoveDirectoryW(utf8ToUtf16(folder).c_str());
    }
    std::string path(const std::string& name) {
        const std::string p = joinPath(folder, name);
        made.push_back(p);
        return p;
    }
    std::vector<uint8_t> read(const std::string& p) {
        uint64_t size = 0;
        std::string error;
        auto file = fs.openRead(p, size, error);
        EXPECT_TRUE(file) << error;
        std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
        size_t got = 0;
        EXPECT_TRUE(file && file->read(bytes.data(), bytes.size(), got, error)) << error;
        bytes.resize(got);
        return bytes;
    }

    WindowsFileSystem fs;
    std::string folder;
    std::vector<std::string> made;
};

TEST_F(WindowsFileSystemTest, NewFilesAndRenamesNeverReplace) {
    std::string error;
    bool exists = true;
    const std::string partial = path("~tova-1.partial");
    auto out = fs.createNew(partial, exists, error);
    ASSERT_TRUE(out) << error;
    EXPECT_FALSE(exists);
    const uint8_t data[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(out->write(data, sizeof data, error), WriteOutcome::Written) << error;
    ASSERT_TRUE(out->close(error)) << error;
    out.reset();

    auto again = fs.createNew(partial, exists, error);
    EXPECT_FALSE(again);
    EXPECT_TRUE(exists);
    EXPECT_EQ(error, "CreateFileW failed (0x00000050)");

    const std::string kept = path("report.pdf");
    HANDLE other = CreateFileW(utf8ToUtf16(kept).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    CloseHandle(other);
    EXPECT_EQ(fs.renameNoReplace(partial, kept, error), RenameOutcome::Exists);
    EXPECT_TRUE(read(kept).empty()) << "the file in the way is untouched";
    const std::string numbered = path("report (1).pdf");
    ASSERT_EQ(fs.renameNoReplace(partial, numbered, error), RenameOutcome::Renamed) << error;
    EXPECT_EQ(read(numbered), std::vector<uint8_t>(data, data + sizeof data));
    EXPECT_FALSE(fs.remove(partial));
    EXPECT_TRUE(fs.remove(numbered));
}

TEST_F(WindowsFileSystemTest, ANameOf255UnitsInADeepFolderWorks) {
    std::string error;
    bool exists = false;
    const std::string p = path(std::string(250, 'n') + ".bin");
    auto out = fs.createNew(p, exists, error);
    ASSERT_TRUE(out) << error;
    const uint8_t byte = 9;
    EXPECT_EQ(out->write(&byte, 1, error), WriteOutcome::Written);
    EXPECT_TRUE(out->close(error));
    EXPECT_EQ(read(p), std::vector<uint8_t>{9});
}

TEST_F(WindowsFileSystemTest, TheDownloadsFolderIsKnown) {
    std::string downloads, error;
    ASSERT_TRUE(fs.downloadsFolder(downloads, error)) << error;
    EXPECT_FALSE(downloads.empty());
    EXPECT_NE(downloads.back(), '\\');
    const DWORD attributes = GetFileAttributesW(utf8ToUtf16(downloads).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
