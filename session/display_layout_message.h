#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/display_layout.h"
#include "transport/transport.h"

// Sends displayLayoutJson(displays, active) as one DisplayLayout message. `active` is the index of the
// display being captured. Returns the transport's result; on failure the transport has replaced `error`.
// Called from the session-loop thread with a list that enumeration filled successfully.
[[nodiscard]] bool sendDisplayLayout(tova::Transport& transport,
                                     const std::vector<DisplayInfo>& displays,
                                     uint32_t active,
                                     std::string& error);
