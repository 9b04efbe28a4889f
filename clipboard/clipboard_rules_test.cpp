#include "clipboard/clipboard_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ClipboardWriteCheck, SizesAtTheBounds) {
    const struct {
        size_t size;
        bool allowed;
        const char* error;
    } cases[] = {
        {0, false, "refusing to write an empty clipboard"},
        {1, true, "untouched"},
        {kClipboardMaxBytes, true, "untouched"},
        {kClipboardMaxBytes + 1, false, "clipboard text of 131073 bytes exceeds the maximum"},
        {1000000, false, "clipboard text of 1000000 bytes exceeds the maximum"},
    };
    for (const auto& c : cases) {
        std::string error = "untouched";
        EXPECT_EQ(checkClipboardWrite(std::string(c.size, 'x'), error), c.allowed) << c.size;
        EXPECT_EQ(error, c.error) << c.size;
    }
}

TEST(ClipboardReadCheck, SizesAtTheBounds) {
    const struct {
        size_t size;
        bool allowed;
        const char* error;
    } cases[] = {
        {0, true, "untouched"},
        {kClipboardMaxBytes, true, "untouched"},
        {kClipboardMaxBytes + 1, false, "clipboard of 131073 bytes exceeds the 131072 byte maximum"},
        {400000, false, "clipboard of 400000 bytes exceeds the 131072 byte maximum"},
    };
    for (const auto& c : cases) {
        std::string text(c.size, 'y');
        std::string error = "untouched";
        EXPECT_EQ(checkClipboardRead(text, error), c.allowed) << c.size;
        EXPECT_EQ(error, c.error) << c.size;
        // A refused text is emptied so that none of it is sent; an allowed one is handed on whole.
        EXPECT_EQ(text.size(), c.allowed ? c.size : 0) << c.size;
    }
}

}  // namespace
