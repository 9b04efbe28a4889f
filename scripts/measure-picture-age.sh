#!/usr/bin/env bash
# How old the picture on the technician's screen is: a stand-in agent sends 1920x1080 full-frame JPEG tiles
# at 60 frames a second for 60 s (TOVA_AGE_FPS, TOVA_AGE_SECONDS) to the viewer in headless Chromium, which
# reads each picture's number back from the canvas at every presentation; prints the median and 95th
# percentile age per 10 s window. Needs no Wine. Run it in a network namespace of its own (it takes port 443):
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-picture-age.sh'
# TOVA_SERVER_ROOT=<another checkout> measures that checkout's server and viewer with this script.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages
ensure_viewer_tools
make_certs
cd "$TOVA_ROOT/tests/viewer"
node picture_age.mjs
