#include "input/input_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "input/input_injector.h"
#include "testing/capturing_log.h"
#include "testing/fake_input_platform.h"

static void PrintTo(const InputRecord& r, std::ostream* os) {
    *os << (r.type == kInputMouse      ? "mouse"
            : r.type == kInputKeyboard ? "key"
                                       : "type?")
        << "{dx " << r.dx << ", dy " << r.dy << ", data 0x" << std::hex << r.mouseData << ", flags 0x" << r.flags
        << ", vk 0x" << r.wVk << ", scan 0x" << r.wScan << std::dec << "}";
}

namespace {

constexpr InputTarget kWholeScreen{0, 0, 1920, 1080};

// The virtual keys the fake platform knows: 'A', left Ctrl, right Ctrl (0xE0-prefixed), and Num Lock for 0x45
// with and without the prefix, as Windows' and Wine's tables answer (which is why Pause cannot go by scan code).
const std::map<uint16_t, uint16_t> kVirtualKeys{{0x1E, 0x41},
                                                {0x1D, 0xA2},
                                                {0xE01D, 0xA3},
                                                {0x45, 0x90},
                                                {0xE045, 0x90}};

InputEvent move(uint16_t x, uint16_t y) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputEventKind::MouseMove);
    e.x = x;
    e.y = y;
    return e;
}
InputEvent button(uint8_t number, bool down, uint16_t x = 65535, uint16_t y = 65535) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputEventKind::MouseButton);
    e.button = number;
    e.down = down;
    e.x = x;
    e.y = y;
    return e;
}
InputEvent wheel(int16_t dx, int16_t dy) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputEventKind::MouseWheel);
    e.wheelX = dx;
    e.wheelY = dy;
    return e;
}
InputEvent scan(uint16_t code, bool down, bool extended = false) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputEventKind::KeyScan);
    e.code = code;
    e.down = down;
    e.extended = extended;
    return e;
}
InputEvent text(uint16_t unit) {
    InputEvent e;
    e.kind = static_cast<uint8_t>(InputEventKind::KeyText);
    e.code = unit;
    e.down = true;
    return e;
}
InputEvent ofKind(uint8_t kind) {
    InputEvent e = scan(0x1E, true);
    e.kind = kind;
    return e;
}

InputRecord mouse(uint32_t flags, int32_t dx = 0, int32_t dy = 0, uint32_t data = 0) {
    return InputRecord{kInputMouse, dx, dy, data, flags, 0, 0};
}
InputRecord key(uint32_t flags, uint16_t vk, uint16_t scanCode) {
    return InputRecord{kInputKeyboard, 0, 0, 0, flags, vk, scanCode};
}

// ---- Pointer mapping ----

struct MappingCase {
    const char* name;
    InputTarget target;
    VirtualScreen screen;
    uint16_t x, y;
    int32_t ax, ay;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const MappingCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(InputRecordsMapping, MovesToTheMappedPoint) {
    const MappingCase& c = GetParam();
    FakeInputPlatform platform(c.screen);
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({move(c.x, c.y)}, c.target), 1u);
    const std::vector<InputRecord> expected{mouse(0xC001, c.ax, c.ay)};
    ASSERT_EQ(platform.calls().size(), 1u);
    EXPECT_EQ(platform.calls()[0], expected);
}

// Two 1920x1080 displays side by side, shown either the right one (desktop from 0) or the left one (desktop
// from -1920). 1920 * 65535 / 3839 = 32776.04 and 1919 * 65535 / 3839 = 32758.96.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    InputRecordsMapping,
    testing::Values(
        MappingCase{"RightDisplayRightEdge", {1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 65535, 32768, 65535, 32768},
        MappingCase{"RightDisplayLeftEdge", {1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 0, 0, 32776, 0},
        MappingCase{"LeftDisplayLeftEdge", {-1920, 0, 1920, 1080}, {-1920, 0, 3840, 1080}, 0, 65535, 0, 65535},
        MappingCase{"LeftDisplayRightEdge", {-1920, 0, 1920, 1080}, {-1920, 0, 3840, 1080}, 65535, 0, 32759, 0},
        // Pixel 1 of a 7-pixel desktop is 65535 / 6 = 10922.5 exactly: a half, taken away from zero (not
        // truncated, not to the even neighbour).
        MappingCase{"HalfRoundsAwayFromZero", {0, 0, 2, 2}, {0, 0, 7, 7}, 65535, 65535, 10923, 10923},
        MappingCase{"LeftOfTheDesktopClampsToZero", {-100, -50, 200, 100}, {0, 0, 1920, 1080}, 0, 0, 0, 0},
        MappingCase{"PastTheDesktopClampsToMax",
                    {1900, 1000, 200, 200},
                    {0, 0, 1920, 1080},
                    65535,
                    65535,
                    65535,
                    65535}),
    [](const testing::TestParamInfo<MappingCase>& info) { return std::string(info.param.name); });

struct UnmappedCase {
    const char* name;
    InputTarget target;
    VirtualScreen screen;
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const UnmappedCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsUnmapped : public testing::TestWithParam<UnmappedCase> {};

TEST_P(InputRecordsUnmapped, DropsMovesAndClicksInPlace) {
    const UnmappedCase& c = GetParam();
    FakeInputPlatform platform(c.screen);
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({move(100, 100)}, c.target), 0u);
    EXPECT_TRUE(platform.calls().empty());

    EXPECT_EQ(sink.inject({button(0, true, 100, 100), move(200, 200), button(0, false, 100, 100)}, c.target), 2u);
    const std::vector<InputRecord> expected{mouse(kMouseLeftDown), mouse(kMouseLeftUp)};
    ASSERT_EQ(platform.calls().size(), 1u);
    EXPECT_EQ(platform.calls()[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         InputRecordsUnmapped,
                         testing::Values(UnmappedCase{"TargetNotSet", {}, {0, 0, 1920, 1080}},
                                         UnmappedCase{"TargetWithoutWidth", {0, 0, 0, 1080}, {0, 0, 1920, 1080}},
                                         UnmappedCase{"TargetWithoutHeight", {0, 0, 1920, 0}, {0, 0, 1920, 1080}},
                                         UnmappedCase{"DesktopOnePixelWide", kWholeScreen, {0, 0, 1, 1080}},
                                         UnmappedCase{"DesktopOnePixelHigh", kWholeScreen, {0, 0, 1920, 1}}),
                         [](const testing::TestParamInfo<UnmappedCase>& info) { return std::string(info.param.name); });

// ---- Records of every kind ----

struct KindCase {
    const char* name;
    InputEvent event;
    std::vector<InputRecord> records;  // empty: no SendInput call at all
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsKinds : public testing::TestWithParam<KindCase> {};

TEST_P(InputRecordsKinds, ProducesTheRecords) {
    const KindCase& c = GetParam();
    FakeInputPlatform platform;
    platform.setVirtualKeys(kVirtualKeys);
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({c.event}, kWholeScreen), c.records.size());
    if (c.records.empty()) {
        EXPECT_TRUE(platform.calls().empty());
    } else {
        ASSERT_EQ(platform.calls().size(), 1u);
        EXPECT_EQ(platform.calls()[0], c.records);
    }
}

constexpr uint32_t kAt = 0xC001;  // move + virtual desk + absolute, with the button flag in the same record

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InputRecordsKinds,
    testing::Values(KindCase{"Move", move(65535, 0), {mouse(kAt, 65535, 0)}},
                    KindCase{"LeftDown", button(0, true), {mouse(kAt | 0x0002, 65535, 65535)}},
                    KindCase{"LeftUp", button(0, false), {mouse(kAt | 0x0004, 65535, 65535)}},
                    KindCase{"MiddleDown", button(1, true), {mouse(kAt | 0x0020, 65535, 65535)}},
                    KindCase{"MiddleUp", button(1, false), {mouse(kAt | 0x0040, 65535, 65535)}},
                    KindCase{"RightDown", button(2, true), {mouse(kAt | 0x0008, 65535, 65535)}},
                    KindCase{"RightUp", button(2, false), {mouse(kAt | 0x0010, 65535, 65535)}},
                    KindCase{"X1Down", button(3, true), {mouse(kAt | 0x0080, 65535, 65535, 1)}},
                    KindCase{"X1Up", button(3, false), {mouse(kAt | 0x0100, 65535, 65535, 1)}},
                    KindCase{"X2Down", button(4, true), {mouse(kAt | 0x0080, 65535, 65535, 2)}},
                    KindCase{"X2Up", button(4, false), {mouse(kAt | 0x0100, 65535, 65535, 2)}},
                    KindCase{"ButtonFiveIgnored", button(5, true), {}},
                    KindCase{"WheelDown", wheel(0, -120), {mouse(0x0800, 0, 0, 0xFFFFFF88)}},
                    KindCase{"WheelRight", wheel(120, 0), {mouse(0x1000, 0, 0, 120)}},
                    KindCase{"WheelBothVerticalFirst",
                             wheel(-240, 360),
                             {mouse(0x0800, 0, 0, 360), mouse(0x1000, 0, 0, 0xFFFFFF10)}},
                    KindCase{"WheelNone", wheel(0, 0), {}},
                    KindCase{"ScanDown", scan(0x1E, true), {key(0x0008, 0x41, 0x1E)}},
                    KindCase{"ScanUp", scan(0x1E, false), {key(0x000A, 0x41, 0x1E)}},
                    KindCase{"ScanLeftCtrl", scan(0x1D, true), {key(0x0008, 0xA2, 0x1D)}},
                    // The virtual key is looked up with the 0xE0 prefix: right Ctrl, not left Ctrl.
                    KindCase{"ScanExtendedDown", scan(0x1D, true, true), {key(0x0009, 0xA3, 0x1D)}},
                    KindCase{"ScanExtendedUp", scan(0x1D, false, true), {key(0x000B, 0xA3, 0x1D)}},
                    KindCase{"ScanUnknownCode", scan(0x59, true), {key(0x0008, 0, 0x59)}},
                    // Pause (plain 0x45) and Num Lock (extended 0x45) by virtual key, with their scan code: no
                    // KEYEVENTF_SCANCODE, or the layout would make both Num Lock.
                    KindCase{"PauseDown", scan(0x45, true), {key(0x0000, 0x13, 0x45)}},
                    KindCase{"PauseUp", scan(0x45, false), {key(0x0002, 0x13, 0x45)}},
                    KindCase{"NumLockDown", scan(0x45, true, true), {key(0x0001, 0x90, 0x45)}},
                    KindCase{"NumLockUp", scan(0x45, false, true), {key(0x0003, 0x90, 0x45)}},
                    // Their neighbours stay on scan codes.
                    KindCase{"ScrollLockByScanCode", scan(0x46, true), {key(0x0008, 0, 0x46)}},
                    KindCase{"KeypadSevenByScanCode", scan(0x47, true), {key(0x0008, 0, 0x47)}},
                    KindCase{"ScanZero", scan(0, true), {}},
                    KindCase{"TextPressAndRelease", text(0x00E9), {key(0x0004, 0, 0x00E9), key(0x0006, 0, 0x00E9)}},
                    KindCase{"TextHighSurrogate", text(0xD83D), {key(0x0004, 0, 0xD83D), key(0x0006, 0, 0xD83D)}},
                    KindCase{"TextZero", text(0), {}},
                    KindCase{"KindZero", ofKind(0), {}},
                    KindCase{"KindNine", ofKind(9), {}}),
    [](const testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(InputRecords, OneCallPerBatchInEventOrder) {
    FakeInputPlatform platform({0, 0, 1920, 1080});
    platform.setVirtualKeys(kVirtualKeys);
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({text('a'), move(0, 0), wheel(0, 120), scan(0x1E, true), ofKind(9)}, kWholeScreen), 5u);
    const std::vector<InputRecord> expected{key(0x0004, 0, 'a'), key(0x0006, 0, 'a'), mouse(kAt, 0, 0),
                                            mouse(0x0800, 0, 0, 120), key(0x0008, 0x41, 0x1E)};
    ASSERT_EQ(platform.calls().size(), 1u);
    EXPECT_EQ(platform.calls()[0], expected);
}

TEST(InputRecords, ReadsTheDesktopOncePerBatch) {
    FakeInputPlatform platform({0, 0, 3840, 1080});
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({move(0, 0), move(65535, 65535)}, {1920, 0, 1920, 1080}), 2u);
    EXPECT_EQ(platform.screenReads(), 1);
    // A desktop that changed between batches applies to the next one.
    platform.setScreen({-1920, 0, 3840, 1080});
    EXPECT_EQ(sink.inject({move(65535, 65535)}, {-1920, 0, 1920, 1080}), 1u);
    ASSERT_EQ(platform.calls().size(), 2u);
    EXPECT_EQ(platform.calls()[0], (std::vector<InputRecord>{mouse(kAt, 32776, 0), mouse(kAt, 65535, 65535)}));
    EXPECT_EQ(platform.calls()[1], (std::vector<InputRecord>{mouse(kAt, 32759, 65535)}));
}

// ---- Held input, released when the injector stops ----

struct HeldCase {
    const char* name;
    std::vector<InputBatch> batches;
    std::vector<InputRecord> release;  // empty: no release call
};
// Names the case in test output instead of dumping its bytes.
void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsHeld : public testing::TestWithParam<HeldCase> {};

TEST_P(InputRecordsHeld, ReleasedAfterTheQueuedBatches) {
    const HeldCase& c = GetParam();
    FakeInputPlatform platform;
    platform.setVirtualKeys(kVirtualKeys);
    SendInputSink sink(platform);
    {
        InputInjector injector(&sink);
        std::string error;
        ASSERT_TRUE(injector.start(error)) << error;
        injector.setTarget(kWholeScreen);
        for (InputBatch batch : c.batches)
            injector.post(std::move(batch));
        // Posted right before the stop: the stop must still inject all of them first.
        injector.stop();
        // Every case's batches yield records, so each made one call; the release is not counted.
        const auto calls = platform.calls();
        ASSERT_EQ(calls.size(), c.batches.size() + (c.release.empty() ? 0 : 1));
        size_t records = 0;
        for (size_t i = 0; i < c.batches.size(); ++i)
            records += calls[i].size();
        EXPECT_EQ(injector.injectedCount(), records);
    }
    const auto calls = platform.calls();
    if (!c.release.empty()) {
        EXPECT_EQ(calls.back(), c.release);
    }
    EXPECT_EQ(sink.batchesSent(), c.batches.size());

    // Nothing stays held: a second release sends nothing.
    sink.releaseHeld();
    EXPECT_EQ(platform.calls().size(), calls.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InputRecordsHeld,
    testing::Values(
        HeldCase{"NothingHeld", {{scan(0x1E, true)}, {scan(0x1E, false)}, {button(0, true), button(0, false)}}, {}},
        HeldCase{"KeyPressedTwiceReleasedOnce", {{scan(0x1E, true), scan(0x1E, true)}, {scan(0x1E, false)}}, {}},
        // Key repeat: held once, so released once.
        HeldCase{"RepeatedKeyNeverReleasedGoesUpOnce",
                 {{scan(0x1E, true), scan(0x1E, true)}, {scan(0x1E, true)}},
                 {key(0x000A, 0x41, 0x1E)}},
        HeldCase{"KeyNeverReleased", {{scan(0x1E, true)}, {text('x')}}, {key(0x000A, 0x41, 0x1E)}},
        HeldCase{"ExtendedKeyNeverReleased", {{scan(0x1D, true, true)}}, {key(0x000B, 0xA3, 0x1D)}},
        // Held Pause and Num Lock go up by virtual key as well.
        HeldCase{"PauseAndNumLockNeverReleased",
                 {{scan(0x45, true), scan(0x45, true, true)}},
                 {key(0x0002, 0x13, 0x45), key(0x0003, 0x90, 0x45)}},
        HeldCase{"LeftButtonHeldGoesUpWithoutPosition", {{button(0, true)}, {move(0, 0)}}, {mouse(kMouseLeftUp)}},
        // The same code with and without the extended flag are two keys; keys go up before buttons, each
        // list in press order.
        HeldCase{"KeysThenButtonsInPressOrder",
                 {{button(2, true), scan(0x1D, true, true)},
                  {button(4, true), scan(0x1D, true), button(0, true), button(2, false)},
                  {button(3, true), button(3, false), button(4, true)}},
                 {key(0x000B, 0xA3, 0x1D), key(0x000A, 0xA2, 0x1D), mouse(kMouseXUp, 0, 0, 2), mouse(kMouseLeftUp)}},
        HeldCase{"ButtonAboveFourIsNotHeld", {{button(5, true), text('q')}}, {}},
        HeldCase{"ScanCodeZeroIsNotHeld", {{scan(0, true), text('q')}}, {}}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

// Left Ctrl (0x1D) and right Ctrl (0x1D, extended) held together: releasing one leaves the other held, so
// a right Ctrl the technician still holds goes up at the end of the session, and nothing else does.
struct TwinCase {
    const char* name;
    bool releasedExtended;  // which of the two the technician releases
};
void PrintTo(const TwinCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsTwinKeys : public testing::TestWithParam<TwinCase> {};

TEST_P(InputRecordsTwinKeys, ReleasingOneKeepsTheOtherHeld) {
    const bool releasedExtended = GetParam().releasedExtended;
    FakeInputPlatform platform;
    platform.setVirtualKeys(kVirtualKeys);
    SendInputSink sink(platform);
    EXPECT_EQ(sink.inject({scan(0x1D, true, true), scan(0x1D, true, false)}, kWholeScreen), 2u);
    EXPECT_EQ(sink.inject({scan(0x1D, false, releasedExtended)}, kWholeScreen), 1u);
    sink.releaseHeld();

    const InputRecord rightDown = key(0x0009, 0xA3, 0x1D), leftDown = key(0x0008, 0xA2, 0x1D);
    const InputRecord rightUp = key(0x000B, 0xA3, 0x1D), leftUp = key(0x000A, 0xA2, 0x1D);
    const std::vector<std::vector<InputRecord>> expected{
        {rightDown, leftDown},
        {releasedExtended ? rightUp : leftUp},
        {releasedExtended ? leftUp : rightUp},  // the release at the end: the twin still held
    };
    EXPECT_EQ(platform.calls(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         InputRecordsTwinKeys,
                         testing::Values(TwinCase{"RightCtrlReleasedLeftCtrlStaysHeld", true},
                                         TwinCase{"LeftCtrlReleasedRightCtrlStaysHeld", false}),
                         [](const testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

TEST(InputRecords, RejectedBatchStillHoldsWhatItPressed) {
    FakeInputPlatform platform;
    platform.setResults({{0, 5}});
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    EXPECT_EQ(sink.inject({button(1, true)}, {}), 0u);
    sink.releaseHeld();
    ASSERT_EQ(platform.calls().size(), 2u);
    EXPECT_EQ(platform.calls()[1], std::vector<InputRecord>{mouse(kMouseMiddleUp)});
}

// ---- Log lines ----

TEST(InputRecords, BatchWithoutRecordsMakesNoCallAndUsesNoLogLine) {
    FakeInputPlatform platform;
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sink.inject({move(10, 10), wheel(0, 0), scan(0, true)}, {}), 0u);
    EXPECT_EQ(sink.batchesSent(), 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sink.inject({wheel(0, 120)}, {}), 1u);
    EXPECT_EQ(logged.text(),
              "input: injected 1 events on desktop <none>\n"
              "input: injected 1 events on desktop <none>\n"
              "input: injected 1 events on desktop <none>\n");
    EXPECT_EQ(platform.calls().size(), 4u);
    EXPECT_EQ(sink.batchesSent(), 4u);
}

TEST(InputRecords, LogsTheFirstThreeSuccessesAndFailuresAmongTheFirstFive) {
    FakeInputPlatform platform;
    // Batch n (1-based) is one KeyText event: two records. Script per batch: (accepted, error). The limits
    // count batches, not lines of each kind: batch 4 is only the third success and batch 6 only the third
    // failure, and neither speaks.
    platform.setResults({
        {2, 0},   // 1: success, logged
        {1, 87},  // 2: failure, logged
        {2, 0},   // 3: success, the last one logged
        {2, 0},   // 4: success, past the three
        {0, 5},   // 5: failure, the last one logged
        {0, 6},   // 6: failure, past the five
        {1, 0},   // 7: short with no error code: a success by its error, past the three
    });
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    uint64_t accepted = 0;
    for (int i = 0; i < 7; ++i)
        accepted += sink.inject({text('a')}, {});
    EXPECT_EQ(logged.text(),
              "input: injected 2 events on desktop <none>\n"
              "input: SendInput accepted 1 of 2, error 87\n"
              "input: injected 2 events on desktop <none>\n"
              "input: SendInput accepted 0 of 2, error 5\n");
    EXPECT_EQ(accepted, 2u + 1 + 2 + 2 + 0 + 0 + 1);
    EXPECT_EQ(sink.batchesSent(), 7u);
}

// The thread's last error means something only after SendInput refused records; one left over from an
// earlier call must not turn a batch that went in whole into a failure.
TEST(InputRecords, WholeBatchAcceptedIgnoresALeftOverLastError) {
    FakeInputPlatform platform;
    platform.setResults({{2, 1400}});
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    EXPECT_EQ(sink.inject({text('a')}, {}), 2u);
    EXPECT_EQ(logged.text(), "input: injected 2 events on desktop <none>\n");
}

TEST(InputRecords, ShortAcceptWithoutErrorCodeLogsSuccessWithTheOfferedCount) {
    FakeInputPlatform platform;
    platform.setResults({{1, 0}});
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    EXPECT_EQ(sink.inject({text('a'), text('b')}, {}), 1u);
    EXPECT_EQ(logged.text(), "input: injected 4 events on desktop <none>\n");
}

TEST(InputRecords, ReleaseIsNeitherLoggedNorCountedAsABatch) {
    FakeInputPlatform platform;
    platform.setResults({{1, 0}, {0, 5}});
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    EXPECT_EQ(sink.inject({scan(0x1E, true)}, {}), 1u);
    sink.releaseHeld();  // the platform answers 0 accepted with error 5
    EXPECT_EQ(logged.text(), "input: injected 1 events on desktop <none>\n");
    EXPECT_EQ(sink.batchesSent(), 1u);
    EXPECT_EQ(platform.calls().size(), 2u);
}

}  // namespace

// ---- Windows the input cannot reach ----

namespace {

constexpr WindowId kNotepad = 0x10010, kAdminPrompt = 0x20020, kRegedit = 0x30030;
const std::string kAdminTitle = "Administrator: Command Prompt";

// Notepad on the left half, an elevated command prompt on the right half, and the registry editor, whose
// process cannot be opened, over Notepad's top-left corner.
void addDesktopWindows(FakeInputPlatform& platform) {
    platform.addWindow(kNotepad, 0, 0, 960, 1080, WindowReach::Reachable, "Untitled - Notepad");
    platform.addWindow(kAdminPrompt, 960, 0, 1920, 1080, WindowReach::Elevated, kAdminTitle);
    platform.addWindow(kRegedit, 0, 0, 400, 300, WindowReach::Unreadable, "Registry Editor");
}

// 0..65535 for a pixel of the 1920x1080 desktop.
uint16_t wireX(int pixel) {
    return static_cast<uint16_t>(std::lround(pixel * 65535.0 / 1919.0));
}
uint16_t wireY(int pixel) {
    return static_cast<uint16_t>(std::lround(pixel * 65535.0 / 1079.0));
}

std::vector<std::string> takeNotices(SendInputSink& sink) {
    std::vector<std::string> notices;
    sink.takeNotices(notices);
    return notices;
}

}  // namespace

struct ReachCase {
    const char* name;
    WindowId foreground;
    WindowId underPointer;  // windowUnderPointer(), for clicks and wheel turns where the batch did not move it
    InputTarget target;
    InputBatch batch;
    std::vector<WindowId> reported;  // in order
    int foregroundReads;
    std::vector<FakeInputPlatform::Point> pointsAsked;
    int pointerReads;
};
void PrintTo(const ReachCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsReach : public testing::TestWithParam<ReachCase> {};

// Keys are checked against the foreground window, clicks and wheel turns against the window under the pointer
// where the batch left it; a window that input cannot reach is reported with its title.
TEST_P(InputRecordsReach, ReportsTheWindowTheInputWentTo) {
    const ReachCase& c = GetParam();
    FakeInputPlatform platform;
    addDesktopWindows(platform);
    platform.setForegroundWindow(c.foreground);
    platform.setPointerWindow(c.underPointer);
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    sink.inject(c.batch, c.target);

    std::vector<std::string> expected;
    for (WindowId window : c.reported) {
        const WindowReach reach = window == kRegedit ? WindowReach::Unreadable : WindowReach::Elevated;
        expected.push_back(
            unreachableWindowMessage(reach, window == kRegedit ? "Registry Editor" : kAdminTitle.c_str()));
    }
    EXPECT_EQ(takeNotices(sink), expected);
    EXPECT_EQ(platform.foregroundReads(), c.foregroundReads);
    EXPECT_EQ(platform.pointsAsked(), c.pointsAsked);
    EXPECT_EQ(platform.pointerReads(), c.pointerReads);
    EXPECT_EQ(platform.reachQuestions().count(0), 0u) << "no window is no question";
    EXPECT_TRUE(takeNotices(sink).empty()) << "taken once";
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InputRecordsReach,
    testing::Values(
        ReachCase{"KeysIntoAnElevatedForeground",
                  kAdminPrompt,
                  0,
                  kWholeScreen,
                  {scan(0x1E, true), scan(0x1E, false)},
                  {kAdminPrompt},
                  1,
                  {},
                  0},
        ReachCase{"TextIntoAnElevatedForeground", kAdminPrompt, 0, kWholeScreen, {text('x')}, {kAdminPrompt}, 1, {}, 0},
        ReachCase{"KeysIntoAReachableForeground", kNotepad, 0, kWholeScreen, {scan(0x1E, true)}, {}, 1, {}, 0},
        ReachCase{"KeysWithoutAForegroundWindow", 0, 0, kWholeScreen, {scan(0x1E, true)}, {}, 1, {}, 0},
        // A released key is input too: its window must hear of it.
        ReachCase{"AKeyReleaseAlone", kAdminPrompt, 0, kWholeScreen, {scan(0x2A, false)}, {kAdminPrompt}, 1, {}, 0},
        ReachCase{"ClickOnAnElevatedWindowBehindAReachableForeground",
                  kNotepad,
                  0,
                  kWholeScreen,
                  {button(0, true, wireX(1500), wireY(500)), button(0, false, wireX(1500), wireY(500))},
                  {kAdminPrompt},
                  0,
                  {{1500, 500}},
                  0},
        ReachCase{"ClickOnAReachableWindowWhileAnElevatedOneHasTheFocus",
                  kAdminPrompt,
                  0,
                  kWholeScreen,
                  {button(0, true, wireX(100), wireY(500))},
                  {},
                  0,
                  {{100, 500}},
                  0},
        ReachCase{"ClickOnAWindowWhoseProcessCannotBeRead",
                  kNotepad,
                  0,
                  kWholeScreen,
                  {button(2, false, wireX(100), wireY(100))},
                  {kRegedit},
                  0,
                  {{100, 100}},
                  0},
        // The last position of the batch counts: a move after the click takes the pointer elsewhere.
        ReachCase{"TheBatchsLastPointerPositionCounts",
                  kNotepad,
                  0,
                  kWholeScreen,
                  {button(0, true, wireX(100), wireY(500)), move(wireX(1600), wireY(10))},
                  {kAdminPrompt},
                  0,
                  {{1600, 10}},
                  0},
        ReachCase{"WheelWhereTheBatchMovedThePointer",
                  kAdminPrompt,
                  kAdminPrompt,
                  kWholeScreen,
                  {move(wireX(100), wireY(500)), wheel(0, -120)},
                  {},
                  0,
                  {{100, 500}},
                  0},
        ReachCase{"WheelWhereThePointerIs",
                  kNotepad,
                  kAdminPrompt,
                  kWholeScreen,
                  {wheel(120, 0)},
                  {kAdminPrompt},
                  0,
                  {},
                  1},
        // Without a mapping the click acts where the pointer is, so that window is asked about.
        ReachCase{"UnmappedClick", kNotepad, kAdminPrompt, {}, {button(0, true)}, {kAdminPrompt}, 0, {}, 1},
        ReachCase{"NothingUnderThePointer", kNotepad, 0, {}, {button(0, true)}, {}, 0, {}, 1},
        // Moves alone act on no window: nothing is asked.
        ReachCase{"MovesOverAnElevatedWindow",
                  kAdminPrompt,
                  kAdminPrompt,
                  kWholeScreen,
                  {move(wireX(1500), wireY(500)), move(wireX(1600), wireY(500))},
                  {},
                  0,
                  {},
                  0},
        ReachCase{"AWheelEventWithoutTurns",
                  kAdminPrompt,
                  kAdminPrompt,
                  kWholeScreen,
                  {wheel(0, 0), text('a')},
                  {kAdminPrompt},
                  1,
                  {},
                  0},
        ReachCase{"KeysAndAClickToTwoWindows",
                  kAdminPrompt,
                  0,
                  kWholeScreen,
                  {button(0, true, wireX(100), wireY(100)), scan(0x1E, true)},
                  {kAdminPrompt, kRegedit},
                  1,
                  {{100, 100}},
                  0},
        ReachCase{"KeysAndAClickToTheSameWindow",
                  kAdminPrompt,
                  0,
                  kWholeScreen,
                  {button(0, true, wireX(1500), wireY(100)), scan(0x1E, true)},
                  {kAdminPrompt},
                  1,
                  {{1500, 100}},
                  0},
        // A batch without records calls nothing, so it asks nothing either.
        ReachCase{"ABatchWithoutRecords", kAdminPrompt, kAdminPrompt, {}, {move(10, 10), scan(0, true)}, {}, 0, {}, 0}),
    [](const testing::TestParamInfo<ReachCase>& info) { return std::string(info.param.name); });

struct PointerPixelCase {
    const char* name;
    InputTarget target;
    VirtualScreen screen;
    uint16_t x, y;
    FakeInputPlatform::Point pixel;
};
void PrintTo(const PointerPixelCase& c, std::ostream* out) {
    *out << c.name;
}

class InputRecordsPointerPixel : public testing::TestWithParam<PointerPixelCase> {};

// The window asked about is the one at the pixel the click maps to, in virtual-desktop coordinates.
TEST_P(InputRecordsPointerPixel, AsksAboutThePixelOfTheClick) {
    const PointerPixelCase& c = GetParam();
    FakeInputPlatform platform(c.screen);
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    sink.inject({button(0, true, c.x, c.y)}, c.target);
    EXPECT_EQ(platform.pointsAsked(), std::vector<FakeInputPlatform::Point>{c.pixel});
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InputRecordsPointerPixel,
    testing::Values(
        PointerPixelCase{"RightDisplayRightEdge", {1920, 0, 1920, 1080}, {0, 0, 3840, 1080}, 65535, 0, {3839, 0}},
        PointerPixelCase{"LeftDisplayLeftEdge",
                         {-1920, 0, 1920, 1080},
                         {-1920, 0, 3840, 1080},
                         0,
                         65535,
                         {-1920, 1079}},
        // 255 * 32768 / 65535 = 127.5: a half, away from zero.
        PointerPixelCase{"HalfRoundsAwayFromZero", {100, 200, 256, 256}, {0, 0, 1920, 1080}, 32768, 0, {228, 200}},
        PointerPixelCase{"PastTheDesktopIsClamped",
                         {1800, 1000, 256, 256},
                         {0, 0, 1920, 1080},
                         65535,
                         65535,
                         {1919, 1079}},
        PointerPixelCase{"BeforeTheDesktopIsClamped", {-100, -50, 200, 100}, {0, 0, 1920, 1080}, 0, 0, {0, 0}}),
    [](const testing::TestParamInfo<PointerPixelCase>& info) { return std::string(info.param.name); });

// The answer is kept per window: one question and one notice per window, however many batches go to it;
// another window is asked about when the foreground changes, and a window seen before is not asked again.
TEST(InputRecords, EachWindowIsAskedAboutAndReportedOnce) {
    constexpr WindowId kSecondAdmin = 0x40040;
    FakeInputPlatform platform;
    addDesktopWindows(platform);
    platform.addWindow(kSecondAdmin, 0, 0, 1, 1, WindowReach::Elevated, "Device Manager");
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    std::vector<std::string> notices;
    const WindowId foregrounds[] = {kAdminPrompt, kAdminPrompt, kNotepad, kSecondAdmin, kAdminPrompt, kNotepad};
    for (WindowId foreground : foregrounds) {
        platform.setForegroundWindow(foreground);
        for (int i = 0; i < 3; ++i)
            sink.inject({text('a')}, kWholeScreen);
        sink.takeNotices(notices);
    }
    EXPECT_EQ(notices, (std::vector<std::string>{unreachableWindowMessage(WindowReach::Elevated, kAdminTitle),
                                                 unreachableWindowMessage(WindowReach::Elevated, "Device Manager")}));
    EXPECT_EQ(platform.reachQuestions(),
              (std::map<WindowId, int>{{kNotepad, 1}, {kAdminPrompt, 1}, {kSecondAdmin, 1}}));
    // Only an unreachable window's title is read, once.
    EXPECT_EQ(platform.titleQuestions(), (std::map<WindowId, int>{{kAdminPrompt, 1}, {kSecondAdmin, 1}}));
    EXPECT_EQ(platform.foregroundReads(), 18);
}

// The memory of windows is bounded: past kMaxKnownWindows it starts again, so a window seen long ago is asked
// about (and, when unreachable, reported) once more.
TEST(InputRecords, TheMemoryOfWindowsIsBounded) {
    FakeInputPlatform platform;
    const WindowId windows = SendInputSink::kMaxKnownWindows + 1;
    for (WindowId id = 1; id <= windows; ++id)
        platform.addWindow(id, 0, 0, 1, 1, WindowReach::Elevated, "elevated " + std::to_string(id));
    SendInputSink sink(platform);
    CapturingLog logged(LogLevel::Normal);
    std::vector<std::string> notices;
    for (WindowId id = 1; id <= windows; ++id) {
        platform.setForegroundWindow(id);
        sink.inject({text('a')}, kWholeScreen);
    }
    // The last window is remembered...
    platform.setForegroundWindow(windows);
    sink.inject({text('a')}, kWholeScreen);
    sink.takeNotices(notices);
    EXPECT_EQ(notices.size(), windows);
    // ...but the first ones were forgotten when it came in.
    platform.setForegroundWindow(1);
    sink.inject({text('a')}, kWholeScreen);
    notices.clear();
    sink.takeNotices(notices);
    EXPECT_EQ(notices, std::vector<std::string>{unreachableWindowMessage(WindowReach::Elevated, "elevated 1")});
    EXPECT_EQ(platform.reachQuestions()[1], 2);
    EXPECT_EQ(platform.reachQuestions()[windows], 1);
}
