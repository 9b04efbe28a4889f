#pragma once

// Whole-screen pictures through GDI, for primer frames. Owned by the session loop.
class ScreenGrab {
  public:
    virtual ~ScreenGrab() = default;
};
