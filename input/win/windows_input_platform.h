#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "input/input_records.h"

// The real input platform: SendInput, GetSystemMetrics and MapVirtualKeyW; GetForegroundWindow and
// WindowFromPoint (answered as their top-level windows) for where input lands; the integrity level of a
// window's process from its token (OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, OpenProcessToken,
// TokenIntegrityLevel) against the agent's own, read once. Use it from one thread at a time (the injection
// thread); lastError() must follow the sendInput() it is about on the same thread.
class WindowsInputPlatform : public InputPlatform {
  public:
    uint32_t sendInput(const std::vector<InputRecord>& records) override;
    uint32_t lastError() override;
    VirtualScreen virtualScreen() override;
    uint16_t mapScanToVirtualKey(uint16_t scanWithE0Prefix) override;
    WindowId foregroundWindow() override;
    WindowId windowAt(int32_t x, int32_t y) override;
    WindowId windowUnderPointer() override;
    WindowReach windowReach(WindowId window) override;
    std::string windowTitle(WindowId window) override;

  private:
    std::vector<INPUT> inputs_;  // reused between calls: a batch has at most 128 records
    bool agentLevelRead_ = false;
    std::optional<uint32_t> agentLevel_;
};

// The integrity level of `process`'s token (the last sub-authority of its mandatory label), or nullopt when
// the token cannot be opened or read. `process` needs PROCESS_QUERY_LIMITED_INFORMATION.
std::optional<uint32_t> processIntegrityLevel(HANDLE process);
