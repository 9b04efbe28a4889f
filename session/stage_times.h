#pragma once

#include <cstdint>

// Where the frames of the JPEG path spend their time, summed over a period and printed as one diagnostic
// line. Used on the session loop's thread only.
class StageTimes {
  public:
    static constexpr int64_t kReportMs = 2000;

    // One frame sent as tiles: the capture's grab and comparison, cutting the dirty list into tiles, the loop's
    // wall-clock time in encoding (doing it or waiting for it) and in sending, the encoding work summed over the
    // threads that did it (microseconds each), and the tiles it became.
    void addFrame(int64_t grabUs,
                  int64_t diffUs,
                  int64_t tilingUs,
                  int64_t jpegUs,
                  int64_t sendUs,
                  int64_t workUs,
                  int64_t tiles);

    // When kReportMs have passed since the period began and it holds a frame, prints
    // "stages: frames=%u tiles=%lld threads=%u grab=%.2f diff=%.2f tiling=%.2f jpeg=%.2f send=%.2f work=%.2f\n"
    // (tiles in all, milliseconds per frame) and begins the next period. `threads` is how many threads encode.
    void reportIfDue(int64_t nowMs, unsigned threads);

  private:
    int64_t periodStart_ = 0;  // 0: no frame yet
    uint32_t frames_ = 0;
    int64_t tiles_ = 0;
    int64_t grabUs_ = 0, diffUs_ = 0, tilingUs_ = 0, jpegUs_ = 0, sendUs_ = 0, workUs_ = 0;
};
