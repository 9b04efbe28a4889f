#include "indicator/indicator_schedule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Far above zero, as a real tick count is: 0 means "no display running".
constexpr uint64_t kStart = 5'000'000'000;
// The indicator thread's loop wakes at least every 250 ms.
constexpr uint64_t kTurnMs = 250;

enum class Act { Restart, Disconnect };

struct Action {
    uint64_t at;  // ms after the thread started
    Act act;
    std::string name;
};

struct Event {
    uint64_t at;
    PanelStep step;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& e, std::ostream* os) {
    static const char* const names[] = {"Keep", "Create", "Hide", "HideAndStop"};
    *os << "{" << e.at << ", " << names[static_cast<int>(e.step)] << "}";
}

// Plays the indicator thread's loop against the schedule with a panel that exists only as a flag: the
// first panel is created as the thread starts, then one turn every 250 ms applies nextStep.
class ScheduleDriver : private Clock {
  public:
    ScheduleDriver() : schedule(*this) {}

    void startThread(const std::string& name) {
        schedule.prepare(name);
        createPanel();
    }

    // Runs turns up to `until` ms after the start, applying `actions` at their times (between turns),
    // and returns every turn that did something.
    std::vector<Event> run(uint64_t until, const std::vector<Action>& actions = {}) {
        std::vector<Event> events;
        size_t next = 0;
        while (!schedule.stopRequested() && now - kStart < until) {
            const uint64_t turnEnd = now + kTurnMs;
            while (next < actions.size() && kStart + actions[next].at < turnEnd) {
                now = kStart + actions[next].at;
                if (actions[next].act == Act::Restart)
                    schedule.restart(actions[next].name);
                else
                    schedule.disconnect();
                ++next;
            }
            now = turnEnd;
            const PanelStep step = schedule.nextStep(panel);
            if (step == PanelStep::Hide || step == PanelStep::HideAndStop)
                panel = false;
            else if (step == PanelStep::Create)
                createPanel();
            if (step != PanelStep::Keep)
                events.push_back({now - kStart, step});
        }
        return events;
    }

    void createPanel() {
        if (failCreation)
            return;
        panel = true;
        schedule.panelCreated();
    }

    uint64_t now = kStart;
    bool panel = false;
    bool failCreation = false;
    // Runs once, inside the next reading of the clock: another thread acting at that very moment.
    std::function<void()> duringTick;
    IndicatorSchedule schedule;

  private:
    int64_t nowMs() override {
        if (duringTick) {
            auto hook = std::move(duringTick);
            duringTick = nullptr;
            hook();
        }
        return static_cast<int64_t>(now);
    }
    void sleepMs(int64_t) override {}
};

using P = PanelStep;

TEST(IndicatorSchedule, DisplaysFollowStartsAndTheDisconnectedNotice) {
    const struct {
        const char* name;
        std::vector<Action> actions;
        uint64_t until;
        std::vector<Event> expected;
        bool stopped;
    } cases[] = {
        {"one display of 15 s, then the thread waits", {}, 60000, {{15000, P::Hide}}, false},
        {"a start while shown restarts the 15 s", {{10100, Act::Restart, "Ann"}}, 60000, {{25250, P::Hide}}, false},
        {"a start while hidden brings the panel back for 15 s",
         {{20100, Act::Restart, "Ann"}},
         60000,
         {{15000, P::Hide}, {20250, P::Create}, {35250, P::Hide}},
         false},
        {"disconnected 20 s in: the notice comes back, then the thread ends",
         {{20000, Act::Disconnect, ""}},
         60000,
         {{15000, P::Hide}, {20250, P::Create}, {35000, P::HideAndStop}},
         true},
        {"disconnected while shown: the notice keeps the panel its own 15 s",
         {{5000, Act::Disconnect, ""}},
         60000,
         {{20000, P::HideAndStop}},
         true},
        {"a start after the notice clears it: the thread goes on",
         {{5000, Act::Disconnect, ""}, {6000, Act::Restart, "Ann"}},
         60000,
         {{21000, P::Hide}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleDriver driver;
        driver.startThread("Ann");
        EXPECT_EQ(driver.run(c.until, c.actions), c.expected);
        EXPECT_EQ(driver.schedule.stopRequested(), c.stopped);
        EXPECT_TRUE(driver.schedule.everShown());
    }
}

TEST(IndicatorSchedule, FirstPanelFailingWaitsForTheNextStartOrNotice) {
    ScheduleDriver driver;
    driver.failCreation = true;
    driver.startThread("Ann");
    // No display is running, so nothing is retried and nothing ends.
    EXPECT_EQ(driver.run(30000), std::vector<Event>{});
    EXPECT_EQ(driver.schedule.shownSince(), 0u);
    EXPECT_FALSE(driver.schedule.everShown());

    // The notice starts a display: every turn tries again until a panel comes, and the 15 s run from the
    // notice, not from the late creation.
    driver.schedule.disconnect();
    const std::vector<Event> failing = driver.run(31000);
    EXPECT_EQ(failing.size(), 4u);
    for (const auto& event : failing)
        EXPECT_EQ(event.step, P::Create);
    driver.failCreation = false;
    EXPECT_EQ(driver.run(60000), (std::vector<Event>{{31250, P::Create}, {45000, P::HideAndStop}}));
    EXPECT_TRUE(driver.schedule.everShown());
}

TEST(IndicatorSchedule, ADisplayStartedAsTheOldOneRunsOutIsKept) {
    const struct {
        const char* name;
        std::function<void(IndicatorSchedule&)> act;
        std::string text;
        bool stopped;
    } cases[] = {
        {"start", [](IndicatorSchedule& s) { s.restart("Bea"); }, "Remote session started\nBea", false},
        {"notice", [](IndicatorSchedule& s) { s.disconnect(); }, "Remote session disconnected\nAnn", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScheduleDriver driver;
        driver.startThread("Ann");
        driver.run(14750);
        // The session loop acts between the turn's read of shownSince and its read of the time.
        driver.duringTick = [&] { c.act(driver.schedule); };
        const auto events = driver.run(40000);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[0], (Event{15000, P::Hide}));
        EXPECT_EQ(events[1], (Event{15250, P::Create}));
        EXPECT_EQ(driver.schedule.text(), c.text);
        EXPECT_EQ(events[2], (Event{30000, c.stopped ? P::HideAndStop : P::Hide}));
    }
}

TEST(IndicatorSchedule, PrepareStartsIdleWithTheNewLabel) {
    ScheduleDriver driver;
    driver.startThread("Ann");
    driver.schedule.disconnect();
    driver.run(20000);
    ASSERT_TRUE(driver.schedule.stopRequested());

    driver.schedule.prepare(std::string(200, 'n'));
    EXPECT_FALSE(driver.schedule.stopRequested());
    EXPECT_FALSE(driver.schedule.disconnected());
    EXPECT_EQ(driver.schedule.shownSince(), 0u);
    EXPECT_EQ(driver.schedule.text(), "Remote session started\n" + std::string(128, 'n'));
    EXPECT_TRUE(driver.schedule.everShown());
}

TEST(IndicatorSchedule, TextFollowsTheLatestStartAndNotice) {
    ScheduleDriver driver;
    driver.startThread("");
    EXPECT_EQ(driver.schedule.text(), "Remote session started\nTOVA remote support");
    driver.schedule.restart("Ann");
    EXPECT_EQ(driver.schedule.text(), "Remote session started\nAnn");
    driver.schedule.disconnect();
    EXPECT_EQ(driver.schedule.text(), "Remote session disconnected\nAnn");
}

}  // namespace
