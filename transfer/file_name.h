#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The rules for the names of files that arrive from the network, before they touch the Downloads folder.
// A name that breaks one is refused, not rewritten, so the user never finds a file under another name than the
// one the technician sent, and the technician learns why.

// The longest name Windows takes for one path component, in UTF-16 units.
inline constexpr size_t kMaxNameUnits = 255;

// Checks `name` (UTF-8 bytes from the network). Refused, each with its own text in `error`: empty; invalid
// UTF-8 (overlong, surrogates, beyond U+10FFFF, cut); control characters; path separators and colons (a drive,
// an alternate data stream); the characters < > " | ? *; "." and ".."; a trailing dot or space; a reserved
// device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with superscript digits too, CONIN$, CONOUT$), with any
// extension and any case; more than kMaxNameUnits UTF-16 units. On success `out` is the name as given.
[[nodiscard]] bool checkFileName(const uint8_t* name, size_t size, std::string& out, std::string& error);

// The number of UTF-16 units of valid UTF-8 `text`.
size_t utf16Units(const std::string& text);

// The name the `n`th collision takes (n from 1): "report (1).pdf" for "report.pdf", "notes (2)" for "notes",
// ".profile (1)" for ".profile" (a leading dot starts no extension). When the result would be longer than
// kMaxNameUnits the stem is shortened, by whole characters, and a dot or space it then ends in is dropped.
std::string numberedName(const std::string& name, int n);
