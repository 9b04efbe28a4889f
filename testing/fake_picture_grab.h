#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/screen_grab.h"
#include "testing/fake_clock.h"

// A screen whose pixels a test paints: every grab copies `screen` (BGRA, width * 4 bytes a row) into the
// grab's own surface, counts itself and advances the clock by `grabCostMs`.
class FakePictureGrab : public ScreenGrab {
  public:
    explicit FakePictureGrab(FakeClock& clock) : clock_(clock) {}

    bool grab(const OutputInfo& output,
              uint32_t width,
              uint32_t height,
              GrabUse use,
              const uint8_t*& pixels,
              uint32_t& stride,
              std::string& error) override {
        ++grabs;
        lastOutput = output;
        uses.push_back(use);
        clock_.advance(grabCostMs);
        if (!grabError.empty()) {
            error = grabError;
            return false;
        }
        screen.resize(static_cast<size_t>(width) * height * 4, 0x40);
        surface_ = screen;
        pixels = surface_.data();
        stride = width * 4;
        return true;
    }
    void release() override { ++releases; }

    // Sets the blue byte of pixel (x, y) of a screen `width` pixels wide.
    void paint(uint32_t width, uint32_t x, uint32_t y, uint8_t blue) {
        screen.at((static_cast<size_t>(y) * width + x) * 4) = blue;
    }

    std::vector<uint8_t> screen;
    std::string grabError;
    int64_t grabCostMs = 20;
    int grabs = 0;
    int releases = 0;
    OutputInfo lastOutput;
    std::vector<GrabUse> uses;  // of each grab, in order

  private:
    FakeClock& clock_;
    std::vector<uint8_t> surface_;
};
