#!/usr/bin/env bash
# Builds the native benchmarks with optimisation and prints their figures.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
dir=$TOVA_BUILD/bench
cmake -S "$TOVA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" --target bench_access_unit bench_frame_diff bench_input_handoff bench_nv12 bench_rotation bench_send_frame bench_tiling
log "input hand-off: InputEvents payload -> decode -> post -> injection thread"
"$dir/bench_input_handoff"
log "sendFrame of a 64 KiB and a 4 MiB tile through the transport's copy path, against the former path and the one-copy floor"
"$dir/bench_send_frame" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
log "tileDirtyRects against the plain reference, 65 to 3000 disjoint and 8 to 63 overlapping rectangles"
"$dir/bench_tiling"
log "FrameDiff::diff of two 1920x1080 frames against memcmp: identical, one pixel, an 800x600 window, all changed"
"$dir/bench_frame_diff" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
log "rotatePixels of a whole 1920x1080 image, each rotation"
"$dir/bench_rotation"
log "completeAccessUnit on 4K outputs: an IDR without parameter sets (header put in front), with them, a P frame; a copy as the floor"
"$dir/bench_access_unit" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
log "convertBgraToNv12 against libyuv's ARGBToNV12, a memcpy of the frame and the plain reference (median ms)"
"$dir/bench_nv12"
