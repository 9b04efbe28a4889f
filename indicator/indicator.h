#pragma once

#include <string>

// The topmost panel that tells the local user a remote session is active. The session loop calls it
// from its thread; the panel runs on a thread of its own.
class Indicator {
  public:
    virtual ~Indicator() = default;
    // Shows (or shows again) the panel naming the technician (UTF-8).
    [[nodiscard]] virtual bool start(const std::string& technicianName, std::string& error) = 0;
    virtual void markDisconnected() = 0;
    // Returns when the panel's thread has ended.
    virtual void waitForExit() = 0;
    virtual bool everShown() const = 0;
};
