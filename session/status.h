#pragma once

#include <string>
#include <string_view>

// The Status objects through which the agent reports failures and recoveries to the technician.
enum class StatusFormat {
    CaptureInit,
    EncoderInit,
    InputInit,
    MonitorSwitch,
    Indicator,
    ClipboardWrite,
    ClipboardRead,
    Rebuild,       // recoverable
    RebuildFatal,  // the session ends right after it
    CaptureRecovered,
    H264Init,
    Primer,
    // Only with the GDI fallback: which capture serves the picture, once per change.
    CaptureGdi,          // GDI took over; the message is the duplication's error text
    CaptureDuplication,  // desktop duplication serves the picture again; no message
    // Input went to a window of a process with higher rights than the agent's (or whose rights cannot be
    // read), which Windows silently drops; once per window. The message names the window, already escaped.
    InputElevated,
    // The capture cannot be opened because the desktop is away (a secure desktop such as a UAC prompt, the lock
    // screen or Ctrl+Alt+Del, or a session that is away); retried until it is back, then "capture_recovered".
    SecureDesktop,
};

// One-line JSON {"code":..,"message":..,"recoverable":..} for `format`, with `message` inserted as it is
// (error texts carry no quote or backslash, and "input_elevated"'s message comes escaped; "capture_recovered"
// and "capture_duplication" ignore it). An object that
// would pass 511 bytes keeps its closing characters: the message is cut, at a UTF-8 character boundary, until the whole
// object fits.
std::string statusJson(StatusFormat format, std::string_view message = {});

inline constexpr size_t kMaxStatusBytes = 511;
