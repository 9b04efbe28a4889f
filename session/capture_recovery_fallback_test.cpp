// The display fallback's choice among the displays left, where the picture goes after it, and the primer's
// settings, driven through the session loop with fakes and the fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/capturing_log.h"
#include "testing/session_fixture.h"

namespace {

DisplayInfo display(uint32_t id, int32_t x, bool primary) {
    return DisplayInfo{id, "display" + std::to_string(id), x, 0, 1280, 1024, primary, true, 100};
}

// Four outputs side by side: display i at x = 1280 i.
void fourDisplays(Session& s) {
    s.capture.outputs.clear();
    s.displays.displays.clear();
    for (uint32_t i = 0; i < 4; ++i) {
        s.capture.outputs.push_back(fakeOutput(static_cast<int32_t>(1280 * i), 0, 1280, 1024));
        s.displays.displays.push_back(display(i, static_cast<int32_t>(1280 * i), i == 0));
    }
}

// When the captured display has gone, the capture moves to the last display of the list whose primary flag is
// set, or to the first one listed when none is.
TEST(CaptureRecoveryFallback, GoesToTheLastPrimaryDisplayElseTheFirstListed) {
    struct Case {
        const char* what;
        std::vector<DisplayInfo> left;  // the list once display 3 has gone
        uint32_t fallback;
    };
    const Case cases[] = {
        {"the primary first", {display(0, 0, true), display(1, 1280, false), display(2, 2560, false)}, 0},
        {"the primary in the middle", {display(0, 0, false), display(1, 1280, true), display(2, 2560, false)}, 1},
        {"two flagged primary: the last", {display(0, 0, false), display(1, 1280, true), display(2, 2560, true)}, 2},
        {"none primary: the first listed", {display(2, 2560, false), display(0, 0, false), display(1, 1280, false)}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session s;
        fourDisplays(s);
        s.system.monitors = 4;
        s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":3})"); });
        s.at(2000, [&] {
            s.displays.displays = c.left;
            s.system.monitors = 3;
        });
        s.run(4);
        EXPECT_EQ(s.capture.displayIndex(), c.fallback);
        EXPECT_EQ(s.control.monitorId, c.fallback);
        const auto layouts = s.layouts();
        ASSERT_EQ(layouts.size(), 3u);  // start-up, the switch to 3, the fallback
        EXPECT_EQ(layouts[2].rfind(R"({"active":)" + std::to_string(c.fallback) + ",", 0), 0u) << layouts[2];
    }
}

// A SelectDisplay that fails while the captured display has gone (replaced by another, so that the screen
// metrics did not change) moves the capture to the primary display; the picture moves with it: the next input
// maps onto the primary display, a primer of it goes out and the H.264 encoder starts again.
TEST(CaptureRecoveryFallback, AFailedSwitchAwayFromAGoneDisplayMovesThePictureToThePrimary) {
    Session s;
    fourDisplays(s);
    s.control.streaming = true;
    s.control.codec = 3;
    s.h264.softwareAvailable = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    std::string move = {0, 1};
    move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":3})"); });
    s.at(1000, [&] {
        s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""}};  // frames of display 3
    });
    s.at(1500, [&] {
        s.displays.displays.back() = display(7, 3840, false);
        s.capture.script = {{AcquireResult::Timeout, {}, ""}};
        s.deliver(MessageType::SelectDisplay, R"({"monitorId":5})");
    });
    size_t initsBefore = 0;
    s.at(1800, [&] {
        initsBefore = s.h264.inits.size();
        s.capture.script = {{AcquireResult::Ok, s.capture.contentFrame(), ""}};  // frames of display 0
        s.deliver(MessageType::InputEvents, move);
    });
    s.run(3);
    EXPECT_EQ(s.capture.displayIndex(), 0u);
    EXPECT_EQ(s.control.monitorId, 0u);
    const auto calls = s.inputSink.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().target, (InputTarget{0, 0, 1280, 1024}));
    const std::vector<OutputInfo>& grabs = s.primerGrab.grabs;
    ASSERT_FALSE(grabs.empty());
    EXPECT_EQ(grabs.back().left, 0) << "a primer of the primary display";
    EXPECT_EQ(s.h264.inits.size(), initsBefore + 1) << "the encoder starts again for the new picture";
}

// The primer is encoded with the stream's quality (its low 8 bits), as the tiles are.
TEST(CaptureRecoveryFallback, ThePrimerHasTheStreamsQuality) {
    for (const uint32_t quality : {1u, 40u, 100u, 0x150u}) {
        SCOPED_TRACE(quality);
        Session s;
        s.capture.script = {{AcquireResult::Timeout, {}, ""}};
        s.at(100, [&] { s.deliver(MessageType::StartStream, R"({"quality":)" + std::to_string(quality) + "}"); });
        s.run(1);
        EXPECT_EQ(s.primers(), 1u);
        EXPECT_EQ(s.jpeg.encodes, 1);
        EXPECT_EQ(s.jpeg.lastQuality, static_cast<int>(quality & 0xFF));
    }
}

// While the desktop is away the cheap retry asks for the display that was captured, not the first one, and the
// picture comes back on it.
TEST(CaptureRecoveryFallback, WhileTheDesktopIsAwayTheRetryKeepsTheCapturedDisplay) {
    Session s;
    fourDisplays(s);
    s.control.streaming = true;
    s.capture.acquireCostMs = 1;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    const std::string denied =
        "IDXGIOutput1::DuplicateOutput: E_ACCESSDENIED - not permitted on this desktop or session";
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":2})"); });
    s.at(1000, [&] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "AcquireNextFrame: DXGI_ERROR_ACCESS_LOST"},
                            {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false};
        s.capture.reopenError = denied;
        s.capture.reopenFailureCode = static_cast<int32_t>(0x80070005);
        s.capture.openError = denied;
        s.capture.openFailureCode = static_cast<int32_t>(0x80070005);
    });
    s.at(5000, [&] { s.capture.openError.clear(); });
    s.run(6);
    ASSERT_GE(s.capture.retryDisplays.size(), 5u);
    for (const uint32_t display : s.capture.retryDisplays)
        EXPECT_EQ(display, 2u);
    EXPECT_EQ(s.capture.displayIndex(), 2u);
    ASSERT_FALSE(s.primerGrab.grabs.empty());
    EXPECT_EQ(s.primerGrab.grabs.back().left, 2560) << "the primer after the return is of the captured display";
}

// The stall watch's rebuild lets go of the frame it was given before it rebuilds, and only counts frames with
// a new picture: a pointer that moves over a still screen is no stall, even when its frame carries an image.
TEST(CaptureRecoveryFallback, TheStallRebuildReleasesItsFrameAndPointerOnlyFramesAreNoStall) {
    {
        Session s;
        s.control.streaming = true;
        s.control.maxFps = 0;
        s.capture.acquireCostMs = 1;
        s.jpeg.failEncodes = true;  // frames keep coming, nothing is sent
        s.primerGrab.grabError = "gdi unavailable";
        CapturingLog logged(LogLevel::Normal);
        s.run(11);
        const std::string out = logged.text();
        EXPECT_NE(out.find("rebuilding capture"), std::string::npos) << out;
        EXPECT_EQ(s.capture.reopens, 1);
        EXPECT_EQ(s.capture.releases, s.capture.acquires) << "the frame at the rebuild was released too";
        EXPECT_FALSE(s.capture.held);
    }
    {
        Session s;
        int texture = 0;
        s.capture.texture = &texture;  // the frames carry the desktop image
        s.control.streaming = true;
        s.control.maxFps = 0;
        s.capture.acquireCostMs = 1;
        CapturedFrame pointer = s.capture.contentFrame();
        pointer.pointerOnly = true;
        pointer.dirty.clear();
        s.capture.script = {{AcquireResult::Ok, pointer, ""}};
        CapturingLog logged(LogLevel::Normal);
        s.run(12);
        const std::string out = logged.text();
        EXPECT_EQ(out.find("stall"), std::string::npos) << out;
        EXPECT_EQ(s.capture.reopens, 0);
        EXPECT_EQ(s.primers(), 0u);
    }
}

// A capture whose output has no size yet is primed from the primary display as GDI sees it, and the input
// follows that picture.
TEST(CaptureRecoveryFallback, AnOutputWithoutASizeIsPrimedFromThePrimaryDisplay) {
    for (const auto& [width, height] : {std::pair{0u, 1080u}, std::pair{1920u, 0u}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Session s;
        s.capture.outputs[0] = fakeOutput(200, 100, width, height);
        s.system.primaryWidth = 1600;
        s.system.primaryHeight = 900;
        s.capture.script = {{AcquireResult::Timeout, {}, ""}};
        std::string move = {0, 1};
        move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
        s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
        s.at(500, [&] { s.deliver(MessageType::InputEvents, move); });
        s.run(1);
        ASSERT_EQ(s.primerGrab.grabs.size(), 1u);
        EXPECT_EQ(s.primerGrab.grabs[0].width, 1600u);
        EXPECT_EQ(s.primerGrab.grabs[0].height, 900u);
        EXPECT_EQ(s.primerGrab.grabs[0].left, 0);
        ASSERT_EQ(s.primers(), 1u);
        EXPECT_EQ(FrameHeaderView(s.transport.sentOfType(kFrame)[0].payload).frameWidth(), 1600);
        const auto calls = s.inputSink.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].target, (InputTarget{0, 0, 1600, 900}));
    }
}

// Each loss of the capture looks once whether its display has gone, also a loss after the capture came back
// from an earlier one: a second unplugged display moves the capture to the primary as the first did, though
// the screen metrics did not change before the capture noticed.
TEST(CaptureRecoveryFallback, EachLossLooksWhetherTheDisplayHasGone) {
    Session s;
    fourDisplays(s);
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    const auto unplug = [&s](uint32_t id) {
        auto& list = s.displays.displays;
        list.erase(std::remove_if(list.begin(), list.end(), [id](const DisplayInfo& d) { return d.id == id; }),
                   list.end());
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false};
    };
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":3})"); });
    s.at(1000, [&] { unplug(3); });
    s.at(2000, [&] {
        EXPECT_EQ(s.capture.displayIndex(), 0u) << "the first unplug";
        s.deliver(MessageType::SelectDisplay, R"({"monitorId":2})");
    });
    s.at(3000, [&] {
        EXPECT_EQ(s.capture.displayIndex(), 2u);
        unplug(2);
    });
    s.run(5);
    EXPECT_EQ(s.capture.displayIndex(), 0u) << "the second unplug";
    EXPECT_EQ(s.control.monitorId, 0u);
    EXPECT_TRUE(s.statuses().empty()) << "no give-up, no rebuild reported";
}

// Every loss of the capture is told, and every return: a second loss after the capture came back is reported
// as the first was.
TEST(CaptureRecoveryFallback, EachLossIsReportedAndEachReturn) {
    const std::string rebuild = R"({"code":"rebuild","message":"DuplicateOutput: E_ACCESSDENIED","recoverable":true})";
    const std::string recovered = R"({"code":"capture_recovered","message":"","recoverable":true})";
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    const auto lose = [&s] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false, false, false, true};
    };
    s.at(1000, lose);
    s.at(3000, lose);
    s.run(5);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{rebuild, recovered, rebuild, recovered}));
    EXPECT_EQ(s.capture.reopens, 8);
}

}  // namespace
