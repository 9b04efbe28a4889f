#pragma once

#include <cstdint>
#include <string>

// The error text of a failed COM or WIC step: "<step> failed with HRESULT 0x%08lX", the HRESULT in eight
// upper-case hexadecimal digits. Built in a 192-byte buffer, so the text is cut at 191 characters.
std::string wicFailure(const char* step, uint32_t hr);
