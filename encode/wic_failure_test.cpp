#include "encode/wic_failure.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WicFailure, StepAndEightUpperCaseDigits) {
    const struct {
        const char* step;
        uint32_t hr;
        const char* text;
    } cases[] = {
        {"CreateEncoder", 0x88982F50, "CreateEncoder failed with HRESULT 0x88982F50"},
        {"IStream::Read", 0, "IStream::Read failed with HRESULT 0x00000000"},
        {"CoInitializeEx", 0x8001010E, "CoInitializeEx failed with HRESULT 0x8001010E"},
        {"SetSize", 0xFFFFFFFF, "SetSize failed with HRESULT 0xFFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wicFailure(c.step, c.hr), c.text);
}

TEST(WicFailure, CutAt191Characters) {
    const std::string step(300, 's');
    const std::string text = wicFailure(step.c_str(), 0x80004005);
    EXPECT_EQ(text, std::string(191, 's'));
    // The longest step that still keeps the whole code: 191 - " failed with HRESULT 0x12345678".size().
    const std::string fits(191 - 31, 's');
    EXPECT_EQ(wicFailure(fits.c_str(), 0x12345678), fits + " failed with HRESULT 0x12345678");
}

}  // namespace
