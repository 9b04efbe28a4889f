#pragma once

#include <cstdint>

// What the support window shows; the values travel in WM_SUPPORT_STATE payloads.
enum class ViewState : int32_t {
    Connecting = 0,
    Waiting = 1,
    InSession = 2,
    Ended = 3,
};
