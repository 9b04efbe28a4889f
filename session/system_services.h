#pragma once

#include <cstdint>

// The few system calls the session loop makes directly.
class SystemServices {
  public:
    virtual ~SystemServices() = default;
    // Number of monitors and the virtual screen's size, as the system reports them.
    virtual int32_t monitorCount() = 0;
    virtual int32_t virtualScreenWidth() = 0;
    virtual int32_t virtualScreenHeight() = 0;
    // The primary display's size, as GDI sees it (0 when unknown).
    virtual int32_t primaryScreenWidth() = 0;
    virtual int32_t primaryScreenHeight() = 0;
    // Asks the system to keep the display on (true) or lets it sleep again (false).
    virtual void setDisplayRequired(bool required) = 0;
    // Balances the caller's COM initialisation on the session loop's thread.
    virtual void uninitializeCom() = 0;
};
