#include "encode/mf_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MfFailure, StepAndEightUpperCaseDigits) {
    const struct {
        const char* step;
        uint32_t hr;
        const char* text;
    } cases[] = {
        {"MFStartup", 0x80004005, "MFStartup failed with 0x80004005"},
        {"ActivateObject", 0, "ActivateObject failed with 0x00000000"},
        {"SetOutputType", 0xC00D36B4, "SetOutputType failed with 0xC00D36B4"},
        {"ProcessOutput", 0xFFFFFFFF, "ProcessOutput failed with 0xFFFFFFFF"},
        {"IMFDXGIDeviceManager::ResetDevice", 0xA, "IMFDXGIDeviceManager::ResetDevice failed with 0x0000000A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mfFailure(c.step, c.hr), c.text);
}

TEST(MfFailure, CutAt191Characters) {
    const std::string step(300, 's');
    EXPECT_EQ(mfFailure(step.c_str(), 0x80004005), std::string(191, 's'));
    // The longest step that still keeps the whole code: 191 - " failed with 0x12345678".size().
    const std::string fits(191 - 23, 's');
    EXPECT_EQ(mfFailure(fits.c_str(), 0x12345678), fits + " failed with 0x12345678");
    const std::string over(191 - 22, 's');
    EXPECT_EQ(mfFailure(over.c_str(), 0x12345678), over + " failed with 0x1234567");
}

}  // namespace
