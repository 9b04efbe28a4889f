#include "indicator/indicator_schedule.h"

#include "base/scheduling_point.h"
#include "indicator/panel_layout.h"

void IndicatorSchedule::storeLabel(const std::string& technicianName) {
    std::string label = indicatorLabel(technicianName);
    std::lock_guard<std::mutex> lock(mutex_);
    label_.swap(label);
}

void IndicatorSchedule::prepare(const std::string& technicianName) {
    storeLabel(technicianName);
    disconnected_ = 0;
    stopRequested_ = false;
    shownSince_ = 0;
}

void IndicatorSchedule::restart(const std::string& technicianName) {
    storeLabel(technicianName);
    disconnected_ = 0;
    schedulingPoint();
    shownSince_ = ticks();
}

void IndicatorSchedule::disconnect() {
    // The display's start is stored before the flag that announces it: nextStep reads them in the other
    // order, so a display that ends just as the notice is raised cannot take the notice's 15 s with it.
    shownSince_ = ticks();
    schedulingPoint();
    disconnected_ = 1;
}

void IndicatorSchedule::panelCreated() {
    everShown_ = true;
    schedulingPoint();
    uint64_t none = 0;
    shownSince_.compare_exchange_strong(none, ticks());
}

PanelStep IndicatorSchedule::nextStep(bool panelExists) {
    // shownSince is read before the time, so a start stored meanwhile by the other thread is never later
    // than `now`.
    uint64_t since = shownSince_;
    if (since == 0)
        return PanelStep::Keep;
    schedulingPoint();
    const uint64_t now = ticks();
    if (now < since || now - since < kDisplayMs)
        return panelExists ? PanelStep::Keep : PanelStep::Create;
    // Only the display that ran out is ended: a restart or notice stored since keeps its own 15 s, and the
    // panel (destroyed now) comes back on the next turn.
    if (!shownSince_.compare_exchange_strong(since, 0))
        return PanelStep::Hide;
    schedulingPoint();
    if (disconnected_ == 1 && shownSince_ == 0) {
        stopRequested_ = true;
        return PanelStep::HideAndStop;
    }
    return PanelStep::Hide;
}

std::string IndicatorSchedule::text() const {
    std::string label;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        label = label_;
    }
    return panelText(disconnected_ == 1, label);
}
