#include "transfer/file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
    std::string name;
    const char* error;  // null: accepted as given
};

TEST(FileName, OneTableOfNames) {
    const std::string longest(255, 'a');
    // U+1F600 is two UTF-16 units: 127 of them and one letter make 255.
    std::string pairs;
    for (int i = 0; i < 127; ++i)
        pairs += "\xF0\x9F\x98\x80";
    const NameCase cases[] = {
        {"report.pdf", nullptr},
        {"Über straße €.txt", nullptr},
        {".profile", nullptr},
        {" leading space.txt", nullptr},
        {"con.txt.", "the name ends in a dot or a space"},
        {"console.txt", nullptr},
        {"com10", nullptr},
        {"lpt", nullptr},
        {longest, nullptr},
        {pairs + "a", nullptr},
        {"", "the name is empty"},
        {".", "the name is . or .."},
        {"..", "the name is . or .."},
        {"C:\\", "the name holds a colon (a drive or an alternate data stream)"},
        {"C:", "the name holds a colon (a drive or an alternate data stream)"},
        {"\\\\?\\C:\\x", "the name holds a path separator (/ or \\)"},
        {"..\\..\\evil.exe", "the name holds a path separator (/ or \\)"},
        {"a/b", "the name holds a path separator (/ or \\)"},
        {"a:b", "the name holds a colon (a drive or an alternate data stream)"},
        {"file.txt:stream", "the name holds a colon (a drive or an alternate data stream)"},
        {"CON", "the name is a reserved device name"},
        {"con", "the name is a reserved device name"},
        {"aux.txt", "the name is a reserved device name"},
        {"NUL .tar.gz", "the name is a reserved device name"},
        {"Com1.log", "the name is a reserved device name"},
        {"lpt9", "the name is a reserved device name"},
        {"COM\xC2\xB9", "the name is a reserved device name"},
        {"conin$", "the name is a reserved device name"},
        {"CONOUT$.x", "the name is a reserved device name"},
        {"name.", "the name ends in a dot or a space"},
        {"name ", "the name ends in a dot or a space"},
        {"name. . ", "the name ends in a dot or a space"},
        {longest + "a", "the name is longer than 255 UTF-16 units"},
        {pairs + "ab", "the name is longer than 255 UTF-16 units"},
        {std::string(10000, 'x'), "the name is longer than 255 UTF-16 units"},
        {"a\tb", "the name holds a control character"},
        {std::string("a\0b", 3), "the name holds a control character"},
        {"a\x7f", "the name holds a control character"},
        {"a?b", "the name holds a character that Windows does not allow in names (< > \" | ? *)"},
        {"a*b", "the name holds a character that Windows does not allow in names (< > \" | ? *)"},
        {"<a>", "the name holds a character that Windows does not allow in names (< > \" | ? *)"},
        {"a|b", "the name holds a character that Windows does not allow in names (< > \" | ? *)"},
        {"\"a\"", "the name holds a character that Windows does not allow in names (< > \" | ? *)"},
        {"\xff.txt", "the name is not valid UTF-8"},
        {"\xC0\xAE\xC0\xAE", "the name is not valid UTF-8"},  // overlong ".."
        {"\xC0\xAF", "the name is not valid UTF-8"},          // overlong "/"
        {"\xED\xA0\x80.txt", "the name is not valid UTF-8"},  // a surrogate
        {"\xF4\x90\x80\x80", "the name is not valid UTF-8"},  // beyond U+10FFFF
        {"a\xE2\x82", "the name is not valid UTF-8"},         // cut
        {"\x80", "the name is not valid UTF-8"},              // a lone continuation byte
    };
    for (const NameCase& c : cases) {
        std::string out = "untouched";
        std::string error;
        const bool ok = checkFileName(reinterpret_cast<const uint8_t*>(c.name.data()), c.name.size(), out, error);
        if (c.error) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_EQ(out, "untouched") << c.name;
        } else {
            EXPECT_TRUE(ok) << c.name << ": " << error;
            EXPECT_EQ(out, c.name);
        }
    }
}

TEST(FileName, NumberedNamesKeepTheExtensionAndTheLimit) {
    EXPECT_EQ(numberedName("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numberedName("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numberedName("notes", 12), "notes (12)");
    EXPECT_EQ(numberedName(".profile", 1), ".profile (1)");
    const std::string at = numberedName(std::string(251, 'a') + ".txt", 1);
    EXPECT_EQ(at, std::string(247, 'a') + " (1).txt");
    EXPECT_EQ(utf16Units(at), kMaxNameUnits);
    // Whole characters go: a cut never leaves half a pair or half a sequence.
    std::string pairs;
    for (int i = 0; i < 127; ++i)
        pairs += "\xF0\x9F\x98\x80";
    const std::string cut = numberedName(pairs + "a", 3);
    EXPECT_LE(utf16Units(cut), kMaxNameUnits);
    std::string out, error;
    EXPECT_TRUE(checkFileName(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), out, error)) << error;
    // A cut that ends in a dot or a space drops it, so the name stays one Windows keeps as given.
    const std::string dotted = numberedName(std::string(246, 'a') + ". b.txt", 1);
    EXPECT_EQ(dotted, std::string(246, 'a') + " (1).txt");
}

}  // namespace
