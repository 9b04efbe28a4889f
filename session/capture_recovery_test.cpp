// Keeping the picture alive: primers, rebuilds, the retry while the capture is down, the stall watch and
// the display fallback, driven through the session loop with fakes and the fake clock.

#include <gtest/gtest.h>

#include "testing/session_fixture.h"

namespace {

const std::string kRebuild = R"({"code":"rebuild","message":"DuplicateOutput: E_ACCESSDENIED","recoverable":true})";
const std::string kRebuildFatal =
    R"({"code":"rebuild","message":"DuplicateOutput: E_ACCESSDENIED","recoverable":false})";
const std::string kRecovered = R"({"code":"capture_recovered","message":"","recoverable":true})";

TEST(CaptureRecovery, AccessLostAndReopenedSendsAPrimerOnTheNextQuietTurn) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    s.run(1);
    EXPECT_EQ(s.capture.reopens, 1);
    EXPECT_EQ(s.primers(), 1u);
    EXPECT_TRUE(s.statuses().empty());
}

TEST(CaptureRecovery, AccessLostAndDownReportsOnceThenPrimesEveryTwoSecondsThenRecovers) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    // recoverCapture fails, then the retries fail for about 9 s, then one succeeds.
    s.capture.reopenResults = {false};
    s.at(9000, [&] { s.capture.reopenResults = {true}; });
    s.run(12);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kRebuild, kRecovered}));
    // A primer of the primary display at the first failed retry and then about every 2 s until 9 s, and one
    // more after the recovery.
    EXPECT_GE(s.primers(), 5u);
    EXPECT_LE(s.primers(), 7u);
    EXPECT_EQ(s.gdi.grabs.front().width, 1920u);
    EXPECT_TRUE(s.gdi.grabs.front().outputName.empty()) << "the primary display while the capture is down";
}

TEST(CaptureRecovery, GivesUpAfterThirtySecondsAndSendsNothingMore) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}};
    s.capture.reopenResults = {false};
    s.capture.acquireCostMs = 0;
    s.run(0);
    // The first retry fails at once, each failed retry waits 100 ms, and only strictly more than 30000 ms
    // after the first failure gives up: 30000 ms after it there is one more wait.
    EXPECT_EQ(s.clock.nowMs() - FakeClock::kStart, 30100);
    const auto statuses = s.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], kRebuild);
    EXPECT_EQ(statuses[1], kRebuildFatal);
    const auto sent = s.transport.sent();
    EXPECT_EQ(sent.back().payload, kRebuildFatal) << "nothing follows the final rebuild status";
    EXPECT_FALSE(s.transport.isOpen());
}

TEST(CaptureRecovery, PrimersWhileDownAreStrictlyMoreThanTwoSecondsApart) {
    Session s;
    s.control.streaming = true;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.capture.reopenResults = {false};
    s.run(9);
    std::vector<int64_t> at;
    for (const auto& m : s.transport.sentOfType(kFrame))
        at.push_back(static_cast<int64_t>(FrameHeaderView(m.payload).time()) - FakeClock::kStart);
    // Retries every 100 ms: 2000 ms after a primer is not yet more than 2000 ms.
    EXPECT_EQ(at, (std::vector<int64_t>{0, 2100, 4200, 6300, 8400}));
}

TEST(CaptureRecovery, StartUpFailureThenReopenSendsRecoveredWithoutARebuild) {
    Session s;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.control.streaming = true;
    s.run(1);
    const auto statuses = s.statuses();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], R"({"code":"capture_init","message":"DuplicateOutput: E_NOTIMPL","recoverable":true})");
    EXPECT_EQ(statuses[1], kRecovered);
}

TEST(CaptureRecovery, FailedRebuildFollowedByASuccessfulReopenSendsNoStatus) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    s.capture.reopenResults = {false, true};
    s.run(1);
    EXPECT_EQ(s.capture.reopens, 2);
    EXPECT_TRUE(s.statuses().empty());
}

TEST(CaptureRecovery, PrimerWithZeroScreenMetricsSendsNothingAndIsNotRetried) {
    Session s;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.capture.reopenResults = {false};
    s.system.primaryWidth = 0;
    s.control.streaming = true;
    s.run(1);
    EXPECT_TRUE(s.transport.sentOfType(kFrame).empty());
    EXPECT_TRUE(s.gdi.grabs.empty());
    EXPECT_FALSE(s.control.primePending) << "the request was used up";
}

TEST(CaptureRecovery, PrimerFailureIsReportedAndTheSessionGoesOn) {
    Session s;
    s.gdi.grabError = "BitBlt failed (GetLastError=5)";
    s.control.streaming = true;
    s.control.primePending = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    s.run(2);
    EXPECT_EQ(s.statuses(),
              (std::vector<std::string>{
                  R"j({"code":"primer","message":"BitBlt failed (GetLastError=5)","recoverable":true})j"}));
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 2000);
}

TEST(CaptureRecovery, StallForcesOnePrimerAfterThreeSecondsAndOneRebuildAfterTen) {
    Session s;
    s.control.streaming = true;
    s.jpeg.failEncodes = true;  // frames keep coming, nothing is sent
    s.gdi.grabError = "gdi unavailable";
    s.control.maxFps = 0;  // unpaced: every turn is one acquire of 1 ms
    s.capture.acquireCostMs = 1;
    testing::internal::CaptureStdout();
    s.run(15);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t forced = 0, rebuilt = 0;
    for (size_t at = out.find("forcing a full frame"); at != std::string::npos;
         at = out.find("forcing a full frame", at + 1))
        ++forced;
    for (size_t at = out.find("rebuilding capture"); at != std::string::npos;
         at = out.find("rebuilding capture", at + 1))
        ++rebuilt;
    EXPECT_EQ(forced, 1u) << out;
    EXPECT_EQ(rebuilt, 1u) << out;
    EXPECT_EQ(s.capture.reopens, 1);
    // Strictly more than the thresholds, and noticed on the first turn past them.
    const auto msAfter = [&](const char* text) {
        const size_t at = out.rfind("stall recovery: ", out.find(text));
        return std::stoll(out.substr(at + 16));
    };
    EXPECT_EQ(msAfter("forcing a full frame"), 3001);
    EXPECT_EQ(msAfter("rebuilding capture"), 10001);
}

TEST(CaptureRecovery, StreamingThatSendsTilesIsNeverAStall) {
    Session s;
    s.control.streaming = true;
    testing::internal::CaptureStdout();
    s.run(15);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("stall recovery"), std::string::npos) << out;
    EXPECT_EQ(s.capture.reopens, 0);
    EXPECT_GT(s.transport.sentOfType(kFrame).size(), 300u);
}

TEST(CaptureRecovery, ANewStallAfterProgressForcesAPrimerAgain) {
    Session s;
    s.control.streaming = true;
    s.control.maxFps = 0;
    s.capture.acquireCostMs = 1;
    s.jpeg.failEncodes = true;
    s.gdi.grabError = "gdi unavailable";
    // One tile goes out at 5 s: a progress mark between two stalls.
    s.at(5000, [&] { s.jpeg.failEncodes = false; });
    s.at(5001, [&] { s.jpeg.failEncodes = true; });
    testing::internal::CaptureStdout();
    s.run(9);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t forced = 0;
    for (size_t at = out.find("forcing a full frame"); at != std::string::npos;
         at = out.find("forcing a full frame", at + 1))
        ++forced;
    EXPECT_EQ(forced, 2u) << out;
}

TEST(CaptureRecovery, ASecondLossPrimesAtItsFirstFailedRetry) {
    Session s;
    s.control.streaming = true;
    s.capture.acquireCostMs = 1;
    s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
    s.capture.reopenResults = {false, false, true};
    // A second loss 1 s after the first: its first failed retry sends a primer at once, not 2 s after the
    // first loss's primer.
    s.at(1000, [&] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false, false, true};
    });
    s.run(2);
    std::vector<int64_t> at;
    for (const auto& m : s.transport.sentOfType(kFrame))
        at.push_back(static_cast<int64_t>(FrameHeaderView(m.payload).time()) - FakeClock::kStart);
    // Each loss: the failed retry right after the acquire that lost access primes at once, the recovery
    // 100 ms later asks for one more.
    EXPECT_EQ(at, (std::vector<int64_t>{1, 102, 1000, 1101}));
}

TEST(CaptureRecovery, AnIdleScreenIsNotAStall) {
    Session s;
    s.control.streaming = true;
    s.capture.script = {{AcquireResult::Timeout, {}, ""}};
    s.capture.acquireCostMs = 100;
    testing::internal::CaptureStdout();
    s.run(15);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("stall"), std::string::npos) << out;
    EXPECT_EQ(s.capture.reopens, 0);
}

TEST(CaptureRecovery, UnpluggedDisplayFallsBackToThePrimaryAndReportsOnce) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 2560, 1440));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 2560, 1440, false, true, 125});
    s.system.monitors = 2;
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    s.at(2000, [&] {
        s.displays.displays.pop_back();
        s.system.monitors = 1;
    });
    s.run(4);
    EXPECT_EQ(s.capture.displayIndex(), 0u);
    EXPECT_EQ(s.control.monitorId, 0u);
    const auto layouts = s.layouts();
    ASSERT_EQ(layouts.size(), 3u);  // start-up, the switch to 1, the fallback
    EXPECT_EQ(layouts[2].rfind(R"({"active":0,"monitors":[{"id":0,)", 0), 0u) << layouts[2];
    EXPECT_EQ(layouts[2].find(R"("id":1)"), std::string::npos);
}

TEST(CaptureRecovery, UnpluggedWhileStreamingMovesToThePrimaryWithinASecondAndKeepsStreaming) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 2560, 1440));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 2560, 1440, false, true, 125});
    s.control.streaming = true;
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    s.at(2000, [&] {
        // The display goes: the duplication loses access and the gone display cannot be reopened. The layout
        // signature does not change before the capture notices.
        s.displays.displays.pop_back();
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false};
    });
    s.at(3000, [&] {
        EXPECT_EQ(s.capture.displayIndex(), 0u) << "on the primary display within a second";
        EXPECT_EQ(s.control.monitorId, 0u);
    });
    s.run(40);
    EXPECT_GE(s.clock.nowMs() - FakeClock::kStart, 40000) << "the session did not give up";
    EXPECT_TRUE(s.statuses().empty());
    const auto layouts = s.layouts();
    ASSERT_EQ(layouts.size(), 3u);  // start-up, the switch to 1, the fallback
    EXPECT_EQ(layouts[2].rfind(R"({"active":0,"monitors":[{"id":0,)", 0), 0u) << layouts[2];
    EXPECT_GE(s.primers(), 1u) << "the picture of the new display";
}

TEST(CaptureRecovery, WhileDownTheDisplayListIsReadAgainOnlyAfterALayoutChange) {
    Session s;
    s.capture.outputs.push_back(fakeOutput(1920, 0, 2560, 1440));
    s.displays.displays.push_back(DisplayInfo{1, "display1", 1920, 0, 2560, 1440, false, true, 125});
    s.system.monitors = 2;
    s.control.streaming = true;
    s.at(100, [&] { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); });
    // Access is lost while display 1 is still listed: the capture stays down on it.
    s.at(2000, [&] {
        s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
        s.capture.reopenResults = {false};
    });
    size_t listingsAt2500 = 0;
    s.at(2500, [&] { listingsAt2500 = s.log.count("displays.enumerate"); });
    s.at(4500, [&] {
        EXPECT_EQ(s.log.count("displays.enumerate"), listingsAt2500) << "no listing on every failed retry";
        EXPECT_EQ(s.capture.displayIndex(), 1u);
        // Now display 1 goes, and the layout signature says so.
        s.displays.displays.pop_back();
        s.system.monitors = 1;
    });
    s.at(5700, [&] { EXPECT_EQ(s.capture.displayIndex(), 0u) << "on the primary display within a second"; });
    s.run(7);
    EXPECT_EQ(s.control.monitorId, 0u);
    EXPECT_EQ(s.statuses(), (std::vector<std::string>{kRebuild, kRecovered}));
}

TEST(CaptureRecovery, InjectorTargetFollowsThePicture) {
    // The capture never opens: the primer's primary-display rectangle is the only target.
    Session s;
    s.capture.openError = "DuplicateOutput: E_NOTIMPL";
    s.capture.reopenResults = {false};
    s.system.primaryWidth = 1600;
    s.system.primaryHeight = 900;
    std::string move = {0, 1};
    move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    s.at(100, [&] { s.deliver(MessageType::StartStream, "{}"); });
    s.at(500, [&] { s.deliver(MessageType::InputEvents, move); });
    s.run(1);
    const auto calls = s.inputSink.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, (InputTarget{0, 0, 1600, 900}));
}

}  // namespace

namespace {

// After each event that moves the picture, the next input batch is mapped onto the new output.
TEST(CaptureRecovery, InjectorTargetIsSetWhereverThePictureMoves) {
    std::string move = {0, 1};
    move += std::string("\x01\x00\x00\x00\x80\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    const OutputInfo moved = fakeOutput(-1280, 40, 1280, 1024);
    struct Case {
        const char* name;
        std::function<void(Session&)> arrange;  // before the run
        std::function<void(Session&)> event;    // at 1 s
    };
    const Case cases[] = {
        {"display switch",
         [&](Session& s) {
             s.capture.outputs.push_back(moved);
             s.displays.displays.push_back(DisplayInfo{1, "display1", -1280, 40, 1280, 1024, false, true, 100});
         },
         [](Session& s) { s.deliver(MessageType::SelectDisplay, R"({"monitorId":1})"); }},
        {"layout change", [](Session&) {},
         [&](Session& s) {
             s.capture.outputs[0] = moved;
             s.system.width = 2560;
         }},
        {"rebuild after access lost",
         [](Session& s) {
             s.control.streaming = true;
             s.capture.script = {{AcquireResult::Timeout, {}, ""}};
         },
         [&](Session& s) {
             s.capture.outputs[0] = moved;
             s.capture.script = {{AcquireResult::NeedsRebuild, {}, "access lost"}, {AcquireResult::Timeout, {}, ""}};
         }},
        {"successful retry",
         [](Session& s) {
             s.capture.openError = "DuplicateOutput: E_NOTIMPL";
             s.capture.reopenResults = {false};
             s.control.streaming = true;
         },
         [&](Session& s) {
             s.capture.outputs[0] = moved;
             s.capture.reopenResults = {true};
         }},
        {"stall rebuild",
         [](Session& s) {
             s.control.streaming = true;
             s.jpeg.failEncodes = true;
         },
         [&](Session& s) { s.capture.outputs[0] = moved; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        c.arrange(s);
        s.at(1000, [&] { c.event(s); });
        // The stall rebuild comes 10 s into the stall; every other event is taken within a turn or two.
        s.at(12'000, [&] { s.deliver(MessageType::InputEvents, move); });
        s.run(13);
        const auto calls = s.inputSink.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().target, (InputTarget{-1280, 40, 1280, 1024}));
    }
}

}  // namespace
