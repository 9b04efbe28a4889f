#pragma once

#include <string>
#include <string_view>

// Escapes UTF-8 bytes for use inside a JSON string (no surrounding quotes): quotation mark, backslash,
// \n, \r and \t get their short escapes, every other byte below 0x20 becomes \u00xx in lower-case hex,
// and every other byte, 0x7F and all bytes of multi-byte sequences included, is copied unchanged.
std::string jsonEscape(std::string_view text);
