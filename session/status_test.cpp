#include "session/status.h"

#include <gtest/gtest.h>

namespace {

TEST(Status, EveryFormat) {
    struct Case {
        StatusFormat format;
        std::string json;
    };
    const Case cases[] = {
        {StatusFormat::CaptureInit, R"({"code":"capture_init","message":"m","recoverable":true})"},
        {StatusFormat::EncoderInit, R"({"code":"encoder_init","message":"m","recoverable":false})"},
        {StatusFormat::InputInit, R"({"code":"input_init","message":"m","recoverable":true})"},
        {StatusFormat::MonitorSwitch, R"({"code":"monitor_switch","message":"m","recoverable":true})"},
        {StatusFormat::Indicator, R"({"code":"indicator","message":"m","recoverable":true})"},
        {StatusFormat::ClipboardWrite, R"({"code":"clipboard_write","message":"m","recoverable":true})"},
        {StatusFormat::ClipboardRead, R"({"code":"clipboard_read","message":"m","recoverable":true})"},
        {StatusFormat::Rebuild, R"({"code":"rebuild","message":"m","recoverable":true})"},
        {StatusFormat::RebuildFatal, R"({"code":"rebuild","message":"m","recoverable":false})"},
        {StatusFormat::CaptureRecovered, R"({"code":"capture_recovered","message":"","recoverable":true})"},
        {StatusFormat::H264Init, R"({"code":"h264_init","message":"m","recoverable":true})"},
        {StatusFormat::Primer, R"({"code":"primer","message":"m","recoverable":true})"},
        {StatusFormat::CaptureGdi, R"({"code":"capture_gdi","message":"m","recoverable":true})"},
        {StatusFormat::CaptureDuplication, R"({"code":"capture_duplication","message":"","recoverable":true})"},
        {StatusFormat::InputElevated, R"({"code":"input_elevated","message":"m","recoverable":true})"},
        {StatusFormat::SecureDesktop, R"({"code":"secure_desktop","message":"m","recoverable":true})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusJson(c.format, "m"), c.json);
    EXPECT_EQ(statusJson(StatusFormat::CaptureRecovered).size(), 60u);
}

TEST(Status, MessageInsertedUnchanged) {
    EXPECT_EQ(statusJson(StatusFormat::Primer, "BitBlt failed (GetLastError=6)"),
              R"j({"code":"primer","message":"BitBlt failed (GetLastError=6)","recoverable":true})j");
}

TEST(Status, LongMessageIsCutSoTheObjectStaysWholeJson) {
    const std::string head = R"({"code":"capture_init","message":")";
    const std::string tail = R"(","recoverable":true})";
    const size_t room = 511 - head.size() - tail.size();

    const std::string fits(room, 'a');
    EXPECT_EQ(statusJson(StatusFormat::CaptureInit, fits), head + fits + tail);
    EXPECT_EQ(statusJson(StatusFormat::CaptureInit, fits).size(), 511u);

    const std::string json = statusJson(StatusFormat::CaptureInit, std::string(2000, 'b'));
    EXPECT_EQ(json.size(), 511u);
    EXPECT_EQ(json, head + std::string(room, 'b') + tail);
}

TEST(Status, CutNeverSplitsAUtf8Character) {
    const std::string head = R"({"code":"rebuild","message":")";
    const std::string tail = R"(","recoverable":false})";
    const size_t room = 511 - head.size() - tail.size();
    // For every alignment of a 4-byte character across the cut, the kept message ends on a whole character.
    for (size_t shift = 0; shift < 4; ++shift) {
        std::string message(room - 3 + shift, 'x');
        for (int i = 0; i < 10; ++i)
            message += "\xF0\x9F\x98\x80";
        const std::string json = statusJson(StatusFormat::RebuildFatal, message);
        ASSERT_LE(json.size(), 511u);
        ASSERT_EQ(json.substr(json.size() - tail.size()), tail);
        const std::string kept = json.substr(head.size(), json.size() - head.size() - tail.size());
        EXPECT_EQ(kept, message.substr(0, kept.size()));
        const size_t xs = room - 3 + shift;
        EXPECT_EQ((kept.size() - xs) % 4, 0u) << "shift " << shift;
        EXPECT_GT(kept.size() + 4, room);
    }
}

}  // namespace
