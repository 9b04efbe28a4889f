#include "session/stage_times.h"

#include <cstdio>

#include "base/log_line.h"

void StageTimes::addFrame(int64_t grabUs,
                          int64_t diffUs,
                          int64_t tilingUs,
                          int64_t jpegUs,
                          int64_t sendUs,
                          int64_t workUs,
                          int64_t tiles) {
    ++frames_;
    tiles_ += tiles;
    grabUs_ += grabUs;
    diffUs_ += diffUs;
    tilingUs_ += tilingUs;
    jpegUs_ += jpegUs;
    sendUs_ += sendUs;
    workUs_ += workUs;
}

void StageTimes::reportIfDue(int64_t nowMs, unsigned threads) {
    if (periodStart_ == 0) {
        periodStart_ = nowMs;
        return;
    }
    if (nowMs - periodStart_ < kReportMs || frames_ == 0)
        return;
    const double perFrame = 1000.0 * frames_;
    logLine("stages: frames=%u tiles=%lld threads=%u grab=%.2f diff=%.2f tiling=%.2f jpeg=%.2f send=%.2f work=%.2f\n",
            frames_, static_cast<long long>(tiles_), threads, grabUs_ / perFrame, diffUs_ / perFrame,
            tilingUs_ / perFrame, jpegUs_ / perFrame, sendUs_ / perFrame, workUs_ / perFrame);
    *this = StageTimes{};
    periodStart_ = nowMs;
}
