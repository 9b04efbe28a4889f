#include "capture/gdi_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GdiFailure, StepAndDecimalCode) {
    const struct {
        const char* step;
        uint32_t lastError;
        const char* text;
    } cases[] = {
        {"BitBlt", 6, "BitBlt failed (GetLastError=6)"},
        {"CreateDC(DISPLAY)", 0, "CreateDC(DISPLAY) failed (GetLastError=0)"},
        {"CreateDIBSection", 4294967295u, "CreateDIBSection failed (GetLastError=4294967295)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gdiFailure(c.step, c.lastError), c.text);
}

TEST(GdiFailure, CutAt127Characters) {
    const std::string step(200, 'x');
    EXPECT_EQ(gdiFailure(step.c_str(), 5), std::string(127, 'x'));
}

}  // namespace
