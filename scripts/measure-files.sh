#!/usr/bin/env bash
# What a file transfer costs the picture and the input (tests/viewer/measure_files.mjs): frames drawn per second
# and the Ping/Pong round trip in the viewer without a transfer, during a 200 MiB transfer to the agent and one
# from it, against the agent built with the GDI capture under Wine. Run it in a network namespace of its own:
#   unshare -n bash -c 'ip link set lo up && bash scripts/measure-files.sh'
# TOVA_FILES_MIB and TOVA_FILES_SECONDS change the size and the length of the phases without a transfer.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

start_viewer_environment
cd "$TOVA_ROOT/tests/viewer"
node measure_files.mjs
