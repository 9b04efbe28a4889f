#include "base/win/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf16ToUtf8, Conversions) {
    struct Case {
        std::wstring in;
        std::string out;
    };
    const Case cases[] = {
        {L"", ""},
        {L"plain", "plain"},
        {L"J\u00fcrgen", "J\xC3\xBCrgen"},
        {L"\u20ac", "\xE2\x82\xAC"},
        {std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, "\xF0\x9F\x98\x80"},
        // Unpaired surrogates become U+FFFD.
        {std::wstring{L'a', wchar_t(0xD83D)}, "a\xEF\xBF\xBD"},
        {std::wstring{wchar_t(0xDE00), L'b'},
         "\xEF\xBF\xBD"
         "b"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

TEST(Utf8ToUtf16, Conversions) {
    struct Case {
        std::string in;
        std::wstring out;
    };
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"J\xC3\xBCrgen", L"J\u00fcrgen"},
        {"\xF0\x9F\x98\x80", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
        // A sequence cut short and a stray continuation byte are replaced, not dropped.
        {"a\xE2\x82", L"a\ufffd"},
        {"\x80z", L"\ufffdz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(TextConversion, RoundTripOutsideTheBasicPlane) {
    const std::string text = "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x91\x8B \xE4\xB8\xAD";
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text)), text);
}

}  // namespace
