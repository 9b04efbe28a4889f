#pragma once

#include <vector>

#include <windows.h>

#include "input/input_records.h"

// The real input platform: SendInput, GetSystemMetrics and MapVirtualKeyW. Use it from one thread at a
// time (the injection thread); lastError() must follow the sendInput() it is about on the same thread.
class WindowsInputPlatform : public InputPlatform {
  public:
    uint32_t sendInput(const std::vector<InputRecord>& records) override;
    uint32_t lastError() override;
    VirtualScreen virtualScreen() override;
    uint16_t mapScanToVirtualKey(uint16_t scanWithE0Prefix) override;

  private:
    std::vector<INPUT> inputs_;  // reused between calls: a batch has at most 128 records
};
