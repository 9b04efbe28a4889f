#include "base/error_text.h"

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

// Each shape with its exact texts: the label, then the code as each shape writes it (digits, case, width).
TEST(ErrorText, EveryShapeWritesItsLabelAndCodeExactly) {
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        // Direct3D and DXGI: the step, a colon and a blank, then describeHresult.
        {hresultFailure("AcquireNextFrame", static_cast<int32_t>(0x887A0026)),
         "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST - desktop switch, mode change or driver reset"},
        {hresultFailure("IDXGIOutput1::DuplicateOutput", static_cast<int32_t>(0x80004001)),
         "IDXGIOutput1::DuplicateOutput: HRESULT 0x80004001"},
        // Media Foundation: eight upper-case digits.
        {mfFailure("MFStartup", 0x80004005), "MFStartup failed with 0x80004005"},
        {mfFailure("ActivateObject", 0), "ActivateObject failed with 0x00000000"},
        {mfFailure("SetOutputType", 0xC00D36B4), "SetOutputType failed with 0xC00D36B4"},
        {mfFailure("ProcessOutput", 0xFFFFFFFF), "ProcessOutput failed with 0xFFFFFFFF"},
        {mfFailure("IMFDXGIDeviceManager::ResetDevice", 0xA),
         "IMFDXGIDeviceManager::ResetDevice failed with 0x0000000A"},
        // WIC and COM: the word HRESULT before the same digits.
        {wicFailure("CreateEncoder", 0x88982F50), "CreateEncoder failed with HRESULT 0x88982F50"},
        {wicFailure("IStream::Read", 0), "IStream::Read failed with HRESULT 0x00000000"},
        {wicFailure("CoInitializeEx", 0x8001010E), "CoInitializeEx failed with HRESULT 0x8001010E"},
        {wicFailure("SetSize", 0xFFFFFFFF), "SetSize failed with HRESULT 0xFFFFFFFF"},
        // The transport: eight lower-case digits in parentheses.
        {codeError("could not reach the TOVA server", 12029), "could not reach the TOVA server (0x00002efd)"},
        {codeError("send failed", 0xABCDEF01ul), "send failed (0xabcdef01)"},
        {codeError("receive failed", 0), "receive failed (0x00000000)"},
        // GDI: the last error in decimal.
        {gdiFailure("BitBlt", 6), "BitBlt failed (GetLastError=6)"},
        {gdiFailure("CreateDC(DISPLAY)", 0), "CreateDC(DISPLAY) failed (GetLastError=0)"},
        {gdiFailure("CreateDIBSection", 4294967295u), "CreateDIBSection failed (GetLastError=4294967295)"},
        // The clipboard: the last error in decimal after "failed with".
        {clipboardStepFailure("OpenClipboard", 5), "OpenClipboard failed with 5"},
        {clipboardStepFailure("SetClipboardData", 1418), "SetClipboardData failed with 1418"},
        {clipboardStepFailure("GlobalAlloc", 0), "GlobalAlloc failed with 0"},
        {clipboardStepFailure("GlobalLock", 4294967295u), "GlobalLock failed with 4294967295"},
        // No shape of its own.
        {formatError("no display with index %u", 7u), "no display with index 7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

// The one rule, for every shape: a text that fits is whole; a longer one is its longest prefix within the
// limit that does not split a UTF-8 character. The label is what grows: a display or adapter name, or a
// text from an earlier failure.
TEST(ErrorText, ALongTextIsCutAtTheLimitButNeverInsideACharacter) {
    const struct {
        const char* shape;
        std::string (*make)(const std::string& label);
        std::string (*whole)(const std::string& label);
    } shapes[] = {
        {"hresultFailure", [](const std::string& l) { return hresultFailure(l, static_cast<int32_t>(0x80004005)); },
         [](const std::string& l) { return l + ": HRESULT 0x80004005"; }},
        {"mfFailure", [](const std::string& l) { return mfFailure(l.c_str(), 0x12345678); },
         [](const std::string& l) { return l + " failed with 0x12345678"; }},
        {"wicFailure", [](const std::string& l) { return wicFailure(l.c_str(), 0x12345678); },
         [](const std::string& l) { return l + " failed with HRESULT 0x12345678"; }},
        {"codeError", [](const std::string& l) { return codeError(l.c_str(), 0x2efd); },
         [](const std::string& l) { return l + " (0x00002efd)"; }},
        {"gdiFailure", [](const std::string& l) { return gdiFailure(l.c_str(), 1400); },
         [](const std::string& l) { return l + " failed (GetLastError=1400)"; }},
        {"clipboardStepFailure", [](const std::string& l) { return clipboardStepFailure(l.c_str(), 1418); },
         [](const std::string& l) { return l + " failed with 1418"; }},
        {"formatError", [](const std::string& l) { return formatError("%s, then %d", l.c_str(), 42); },
         [](const std::string& l) { return l + ", then 42"; }},
    };
    const std::string euro = "\xE2\x82\xAC";       // three bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    const std::string eAcute = "\xC3\xA9";         // two bytes
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        const size_t tail = shape.whole("").size();  // what the shape adds to the label
        const size_t room = kMaxErrorTextBytes;
        const struct {
            const char* name;
            std::string label;
            size_t kept;  // bytes of the whole text that are kept
        } cases[] = {
            {"exactly the limit", std::string(room - tail, 'x'), room},
            {"one byte over", std::string(room - tail + 1, 'x'), room},
            {"far over", std::string(3 * room, 'x'), room},
            {"a character ending at the limit", std::string(room - 2, 'x') + eAcute + std::string(tail, 'y'), room},
            {"a two-byte character split", std::string(room - 1, 'x') + eAcute + std::string(tail, 'y'), room - 1},
            {"a three-byte character split after one", std::string(room - 1, 'x') + euro + std::string(tail, 'y'),
             room - 1},
            {"a three-byte character split after two", std::string(room - 2, 'x') + euro + std::string(tail, 'y'),
             room - 2},
            {"a four-byte character split after three", std::string(room - 3, 'x') + emoji + std::string(tail, 'y'),
             room - 3},
            {"stray continuation bytes", std::string(room - 5, 'x') + std::string(10, '\x80') + std::string(tail, 'y'),
             room},
        };
        for (const auto& c : cases) {
            const std::string whole = shape.whole(c.label);
            const std::string text = shape.make(c.label);
            EXPECT_EQ(text, whole.substr(0, c.kept)) << c.name;
            EXPECT_LE(text.size(), kMaxErrorTextBytes) << c.name;
        }
        // Below the limit nothing is cut, whatever the characters.
        const std::string shortLabel = "display " + euro + emoji + eAcute;
        EXPECT_EQ(shape.make(shortLabel), shape.whole(shortLabel));
    }
}

}  // namespace
