#pragma once

#include <string>
#include <vector>

#include "capture/display_layout.h"

// The displays of this computer, as the session loop asks for them when it reports the layout.
class DisplaySource {
  public:
    virtual ~DisplaySource() = default;
    // Empties `displays`, then lists every display in enumeration order; true when at least one was listed.
    [[nodiscard]] virtual bool enumerate(std::vector<DisplayInfo>& displays, std::string& error) = 0;
};
