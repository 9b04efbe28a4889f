#pragma once

#include <string>
#include <string_view>

// UTF-8 <-> UTF-16 at the Windows boundary, through the platform's conversions without flags: an empty
// input or a failed conversion gives an empty result, and invalid sequences are replaced the way the
// platform replaces them (U+FFFD).
std::string utf16ToUtf8(std::wstring_view text);
std::wstring utf8ToUtf16(std::string_view text);
