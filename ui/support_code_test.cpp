#include "ui/support_code.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatSupportCode, GroupsExactlyNineAsciiDigits) {
    struct Case {
        std::string code;
        std::string shown;
    };
    const Case cases[] = {
        {"123456789", "123 456 789"},
        {"000000000", "000 000 000"},
        {"12345678", "12345678"},
        {"1234567890", "1234567890"},
        {"1234a6789", "1234a6789"},
        {"12345678 ", "12345678 "},
        {"123 456 789", "123 456 789"},  // already grouped: eleven bytes, unchanged
        {"", ""},
        {"/23456789", "/23456789"},  // the bytes just below '0' and just above '9'
        {"12345678:", "12345678:"},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9",  // Arabic-Indic digits
         "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9"},
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93",  // three full-width digits, nine bytes
         "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93"},
        {std::string("1234\0"
                     "6789",
                     9),
         std::string("1234\0"
                     "6789",
                     9)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatSupportCode(c.code), c.shown) << testing::PrintToString(c.code);
}

}  // namespace
