#include "base/hresult_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HresultCase {
    uint32_t code;
    const char* text;
};

TEST(HresultText, NamesEveryKnownCode) {
    const HresultCase cases[] = {
        {0x00000000, "S_OK"},
        {0x887A0001, "DXGI_ERROR_INVALID_CALL - commonly AcquireNextFrame without a matching ReleaseFrame"},
        {0x887A0002, "DXGI_ERROR_NOT_FOUND - no such output"},
        {0x887A0004, "DXGI_ERROR_UNSUPPORTED - duplication unsupported by this adapter or driver"},
        {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED - GPU driver reset or update"},
        {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE - too many duplications already active"},
        {0x887A0026, "DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset"},
        {0x887A0027, "DXGI_ERROR_WAIT_TIMEOUT - no new frame (NORMAL, not an error)"},
        {0x887A0028, "DXGI_ERROR_SESSION_DISCONNECTED - the session has no attached display"},
        {0x80070005, "E_ACCESSDENIED - not permitted on this desktop or session"},
        {0x80070057, "E_INVALIDARG - commonly a device and output from different DXGI factories"},
    };
    for (const HresultCase& c : cases)
        EXPECT_EQ(describeHresult(static_cast<int32_t>(c.code)), c.text) << std::hex << c.code;
}

TEST(HresultText, UnknownCodesShowEightUpperCaseHexDigits) {
    const HresultCase cases[] = {
        {0x80004005, "HRESULT 0x80004005"},  // E_FAIL
        {0x80004001, "HRESULT 0x80004001"},  // E_NOTIMPL
        {0x887A0003, "HRESULT 0x887A0003"},  // a neighbour of the known DXGI codes
        {0x00000001, "HRESULT 0x00000001"},  // S_FALSE: leading zeros kept
        {0xFFFFFFFF, "HRESULT 0xFFFFFFFF"},  // every bit set
        {0x8007000E, "HRESULT 0x8007000E"},  // E_OUTOFMEMORY: upper-case digits
    };
    for (const HresultCase& c : cases)
        EXPECT_EQ(describeHresult(static_cast<int32_t>(c.code)), c.text);
}

TEST(HresultText, FailureJoinsStepAndDescription) {
    EXPECT_EQ(hresultFailure("AcquireNextFrame", static_cast<int32_t>(0x887A0026)),
              "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset");
    EXPECT_EQ(hresultFailure("IDXGIOutput1::DuplicateOutput", static_cast<int32_t>(0x80004001)),
              "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001");
}

TEST(HresultText, FailureIsCutAt511Characters) {
    const std::string longStep(600, 's');
    const std::string text = hresultFailure(longStep, 0);
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text, std::string(511, 's'));

    const std::string nearlyFull(507, 'x');
    EXPECT_EQ(hresultFailure(nearlyFull, 0), nearlyFull + ": S_");
}

}  // namespace
