#include "base/hresult_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct HresultCase {
    uint32_t code;
    const char* text;
};

// A failure HRESULT composed from its parts as winerror.h documents them (severity bit, facility, code), so
// that a code mistyped in the table under test does not recur here.
constexpr uint32_t failureCode(uint32_t facility, uint32_t code) {
    return 0x80000000u | facility << 16 | code;
}
constexpr uint32_t kFacilityWin32 = 7;
constexpr uint32_t kFacilityDxgi = 0x87A;

TEST(HresultText, NamesEveryKnownCodeAndGivesEachItsOwnCause) {
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {failureCode(kFacilityDxgi, 0x01), "DXGI_ERROR_INVALID_CALL"},
        {failureCode(kFacilityDxgi, 0x02), "DXGI_ERROR_NOT_FOUND"},
        {failureCode(kFacilityDxgi, 0x04), "DXGI_ERROR_UNSUPPORTED"},
        {failureCode(kFacilityDxgi, 0x05), "DXGI_ERROR_DEVICE_REMOVED"},
        {failureCode(kFacilityDxgi, 0x22), "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE"},
        {failureCode(kFacilityDxgi, 0x26), "DXGI_ERROR_ACCESS_LOST"},
        {failureCode(kFacilityDxgi, 0x27), "DXGI_ERROR_WAIT_TIMEOUT"},
        {failureCode(kFacilityDxgi, 0x28), "DXGI_ERROR_SESSION_DISCONNECTED"},
        {failureCode(kFacilityWin32, 5), "E_ACCESSDENIED"},  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)
        {failureCode(kFacilityWin32, 87), "E_INVALIDARG"},   // HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)
    };
    std::set<std::string> causes;
    for (const auto& c : cases) {
        const std::string text = describeHresult(static_cast<int32_t>(c.code));
        const std::string prefix = std::string(c.name) + " - ";
        if (text.compare(0, prefix.size(), prefix) != 0) {
            ADD_FAILURE() << std::hex << c.code << " reads \"" << text << "\", not " << c.name;
            continue;
        }
        const std::string cause = text.substr(prefix.size());
        EXPECT_FALSE(cause.empty()) << c.name;
        EXPECT_TRUE(causes.insert(cause).second) << c.name << " repeats the cause \"" << cause << '"';
    }
    EXPECT_EQ(describeHresult(0), "S_OK");  // success has no cause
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
