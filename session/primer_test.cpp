#include "session/primer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/capturing_log.h"
#include "testing/fake_clock.h"
#include "testing/fake_session_platform.h"
#include "testing/fake_transport.h"

namespace {

constexpr uint8_t kFrameMessage = 4;

uint32_t be(const std::string& bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

class GdiPrimerTest : public ::testing::Test {
  protected:
    bool send(const OutputInfo& output, uint8_t quality = 75, uint32_t frameNumber = 9) {
        return sendGdiPrimer(transport, grab, encoder, clock, output, quality, frameNumber, error);
    }
    OutputInfo output(uint32_t width, uint32_t height, std::wstring name = L"\\\\.\\DISPLAY2") {
        OutputInfo info;
        info.left = 1920;
        info.width = width;
        info.height = height;
        info.outputName = std::move(name);
        return info;
    }

    EventLog log;
    FakePrimerGrab grab{log};
    FakeTileEncoder encoder{log};
    FakeClock clock;
    FakeTransport transport;
    std::string error = "earlier";
};

TEST_F(GdiPrimerTest, GrabsTheWholeOutputAndSendsOneFullJpegFrame) {
    encoder.tileBytes = 321;
    clock.advance(0x1234);
    ASSERT_TRUE(send(output(640, 480), 42, 0xA0B0C0D0));
    EXPECT_EQ(error, "earlier");

    ASSERT_EQ(grab.grabs.size(), 1u);
    EXPECT_EQ(grab.grabs[0].outputName, L"\\\\.\\DISPLAY2");
    EXPECT_EQ(grab.uses, (std::vector<GrabUse>{GrabUse::Single})) << "one picture, layered windows included";
    // The encoder reads the grabbed surface itself (its stride follows the width asked for), as one tile
    // covering all of it.
    EXPECT_NE(encoder.lastPixels, nullptr);
    EXPECT_EQ(encoder.lastStride, 640u * 4);
    EXPECT_EQ(encoder.lastFrameHeight, 480u);
    EXPECT_EQ(encoder.lastRect, (Rect{0, 0, 640, 480}));
    EXPECT_EQ(encoder.lastFormat, 2);
    EXPECT_EQ(encoder.lastQuality, 42);

    const auto sent = transport.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, kFrameMessage);
    const std::string& m = sent[0].payload;
    ASSERT_EQ(m.size(), 28u + 321u);
    const struct {
        size_t offset, size;
        uint32_t value;
    } fields[] = {
        {0, 1, 0},          {1, 1, 2},   {2, 1, 1},
        {3, 1, 1},          {4, 2, 640}, {6, 2, 480},
        {8, 4, 0xA0B0C0D0}, {12, 4, 0},  {16, 4, static_cast<uint32_t>(FakeClock::kStart + 0x1234)},
        {20, 2, 0},         {22, 2, 0},  {24, 2, 640},
        {26, 2, 480},
    };
    for (const auto& f : fields)
        EXPECT_EQ(be(m, f.offset, f.size), f.value) << "offset " << f.offset;
    EXPECT_EQ(m.substr(28), std::string(321, '\xD8'));
}

TEST_F(GdiPrimerTest, SizesBeyond16BitsKeepTheirLowBitsInTheHeader) {
    ASSERT_TRUE(send(output(70000, 2)));
    const std::string m = transport.sent().at(0).payload;
    EXPECT_EQ(be(m, 4, 2), 70000u & 0xFFFF);
    EXPECT_EQ(be(m, 24, 2), 70000u & 0xFFFF);
    EXPECT_EQ(encoder.lastRect, (Rect{0, 0, 70000, 2}));
}

TEST_F(GdiPrimerTest, FailuresSendNothingAndKeepTheirText) {
    const struct {
        const char* name;
        std::string grabError;
        bool failEncode;
        std::string sendError;
        std::string expected;
        int encodes;
    } cases[] = {
        {"grab", "BitBlt failed (GetLastError=6)", false, "", "BitBlt failed (GetLastError=6)", 0},
        {"encode", "", true, "", "encode failed", 1},
        {"send", "", false, "socket gone", "socket gone", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog caseLog;
        FakePrimerGrab caseGrab{caseLog};
        FakeTileEncoder caseEncoder{caseLog};
        FakeTransport caseTransport;
        caseGrab.grabError = c.grabError;
        caseEncoder.failEncodes = c.failEncode;
        if (!c.sendError.empty())
            caseTransport.failSends(c.sendError);
        std::string caseError;
        EXPECT_FALSE(sendGdiPrimer(caseTransport, caseGrab, caseEncoder, clock, output(8, 8), 75, 1, caseError));
        EXPECT_EQ(caseError, c.expected);
        EXPECT_EQ(caseEncoder.encodes, c.encodes);
        EXPECT_TRUE(caseTransport.sent().empty());
    }
}

TEST_F(GdiPrimerTest, VerboseWritesOneLineWithTheJpegSize) {
    encoder.tileBytes = 4096;
    for (const bool verbose : {false, true}) {
        CapturingLog logged(verbose ? LogLevel::Verbose : LogLevel::Normal);
        ASSERT_TRUE(send(output(1920, 1080), 75, 1));
        EXPECT_EQ(logged.text(), verbose ? "primer: 1920x1080 via GDI, 4096 bytes\n" : "");
    }
}

}  // namespace
