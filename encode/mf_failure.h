#pragma once

#include <cstdint>
#include <string>

// The error text of a failed Media Foundation step: "<step> failed with 0x%08lX", the result code in eight
// upper-case hexadecimal digits. Built in a 192-byte buffer, so the text is cut at 191 characters.
std::string mfFailure(const char* step, uint32_t hr);
