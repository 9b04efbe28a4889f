#!/usr/bin/env bash
# Refreshes docs/viewer-signin.png and docs/viewer-session.png: full-page screenshots of the technician's
# viewer in headless Chromium, signed in to the server and in a session with the agent under Wine (the
# browser test against the agent takes the session one when TOVA_VIEWER_SCREENSHOTS is set).
# Run it inside a network namespace of its own: unshare -n bash -c 'ip link set lo up && bash scripts/viewer-screenshots.sh'
set -euo pipefail
source "$(dirname "$0")/lib.sh"

start_viewer_environment
cd "$TOVA_ROOT/tests/viewer"
TOVA_VIEWER_SCREENSHOTS=1 node --test --test-concurrency=1 agent_viewer.test.mjs
log "wrote docs/viewer-signin.png and docs/viewer-session.png"
