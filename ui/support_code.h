#pragma once

#include <string>

// The support code as the window shows it: exactly nine ASCII digits are grouped in threes, "123 456 789";
// any other code (another length, a letter, other scripts' digits) is returned unchanged, byte for byte.
std::string formatSupportCode(const std::string& code);
