#pragma once

#include "session/session_control.h"
#include "ui/window_poster.h"

// Sets control's onSupportCode, onTechnicianJoined and onTechnicianChat (replacing what was there) to post to
// `window`:
//   a support code       -> the code grouped by formatSupportCode, then Waiting with "Waiting for a
//                           technician to connect..." (so every new code brings the "New code" button back);
//   a technician joining -> the technician line, InSession with "Connected - " + name, and a tray balloon
//                           "TOVA Remote Support" with that same text; an empty name is "A TOVA technician";
//   a technician's chat  -> a transcript line from "Technician", the text unchanged.
// The callbacks run on the receive thread and only post. They keep a raw pointer to `window`, which must
// outlive every call of them (the entry point's window outlives the session's threads).
void installWindowCallbacks(SessionControl& control, WindowPoster& window);
