#pragma once

#include <string>

#include "ui/view_state.h"

// The network side's way of changing the support window without touching it. Callable from any thread;
// a post made when the window no longer exists is dropped.
class StatusPoster {
  public:
    virtual ~StatusPoster() = default;
    virtual void postState(ViewState state, const std::string& text) = 0;
};
