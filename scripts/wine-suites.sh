#!/usr/bin/env bash
# The Windows-side and end-to-end suites under Wine, side by side: LANES private environments
# (scripts/lib.sh run_in_private_environment: a network namespace, an Xvfb display and a copy of one Wine
# prefix each), each taking the next suite from one queue, the costliest first, and running it there alone.
# A suite is one ctest entry of a Windows build directory, or a command. Where network namespaces are not
# available (no root or sudo, or a container that forbids unshare), one lane runs the suites one after
# another in the environment of start_wine_environment.
#
# Usage: scripts/wine-suites.sh [-j LANES] [-x LABEL]... [-c NAME COST COMMAND]... BUILD_DIR[:REGEX]...
#   BUILD_DIR[:REGEX]       every ctest entry of that build directory (those whose names match REGEX)
#   -x LABEL                but not the entries with that ctest label
#   -c NAME COST COMMAND    a command too (bash, run from the checkout's root), in the order COST gives it
#   -j LANES                environments side by side (default TOVA_WINE_LANES, else from the cores)
# The order: the ctest property COST of each entry (set on the long suites in cmake/windows.cmake; 0 when
# unset), highest first. Entries labelled "alone" (a suite whose figures other work beside it would disturb)
# come last and run with no other suite beside them. Certificates: TOVA_CERTS when set, else new ones. The
# prefix is copied from TOVA_PREFIX_TEMPLATE when set, else from build/run/wine-template (made when missing).
# Logs in build/wine-suites/: <suite>.log for each suite. Prints a line per suite as it ends, the log of each
# failed one, and fails when any failed.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

# Lanes: half the cores, at least 2 and at most 8; one on a machine of two cores or fewer. A suite under Wine
# computes for about half its time and waits (on timers, on the agent) for the rest; more than 8 lanes gain
# little, as the longest suite alone takes over a minute. On two cores two lanes starve each other's agents
# (and their server and Xvfb) past the real-time bounds some suites check: a primer 3.8 s after the one before,
# a close that takes 530 ms.
cores=$(nproc)
lanes=${TOVA_WINE_LANES:-$((cores < 3 ? 1 : (cores < 4 ? 2 : (cores > 16 ? 8 : cores / 2))))}
[ "$lanes" -ge 1 ] || lanes=1
commands=()
builds=()
excluded=()
while [ $# -gt 0 ]; do
    case $1 in
    -j)
        lanes=$2
        shift 2
        ;;
    -x)
        excluded+=("$2")
        shift 2
        ;;
    -c)
        commands+=("$3"$'\t'"$2"$'\t'"shared"$'\t'"$4")
        shift 4
        ;;
    *)
        builds+=("$1")
        shift
        ;;
    esac
done
[ ${#builds[@]} -gt 0 ] || [ ${#commands[@]} -gt 0 ] || { echo "usage: $0 [-j LANES] [-c NAME COST COMMAND]... BUILD_DIR[:REGEX]..." >&2; exit 2; }

work=$TOVA_BUILD/wine-suites
rm -rf "$work"
mkdir -p "$work"
queue=$work/queue
results=$work/results
: > "$results"

# The queue: "cost <tab> name <tab> shared|alone <tab> command" lines, costliest first, those to run alone last.
{
    for build_arg in "${builds[@]}"; do
        dir=${build_arg%%:*}
        regex=
        [ "$dir" = "$build_arg" ] || regex=${build_arg#*:}
        dir=$(cd "$dir" && pwd)
        ctest --test-dir "$dir" --show-only=json-v1 | "$PYTHON" -c '
import json, re, shlex, sys
build, pattern, excluded = sys.argv[1], sys.argv[2], set(sys.argv[3:])
for test in json.load(sys.stdin)["tests"]:
    name = test["name"]
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    labels = set(properties.get("LABELS", []))
    if pattern and not re.search(pattern, name) or labels & excluded:
        continue
    # The name of the log: the build directory and the entry.
    log = build.rstrip("/").split("/")[-1] + "." + name
    command = "ctest --test-dir %s --output-on-failure -R %s" % (shlex.quote(build), shlex.quote("^" + re.escape(name) + "$"))
    print("%s\t%s\t%s\t%s" % (properties.get("COST", 0), log, "alone" if "alone" in labels else "shared", command))
' "$dir" "$regex" "${excluded[@]}"
    done
    for command in "${commands[@]}"; do
        printf '%s\n' "$command"
    done
} | sort -t $'\t' -k3,3r -k1,1gr -s > "$queue"
total=$(wc -l < "$queue")
[ "$total" -gt 0 ] || { echo "no suites to run" >&2; exit 1; }
[ "$lanes" -le "$total" ] || lanes=$total

# One lane: takes the first line of the queue until none is left, and runs it. A suite holds a shared lock on
# $work/alone.lock while it runs, one to run alone an exclusive one: it waits until the others have ended, and
# as those come last in the queue, no other suite starts meanwhile. flock -o: the suite's programs (a
# wineserver may outlive it) do not inherit the lock.
run_lane() {
    local lane=$1 line cost name mode command start rc
    exec {lock}> "$queue.lock"
    while :; do
        flock "$lock"
        line=$(head -n 1 "$queue")
        [ -z "$line" ] || sed -i 1d "$queue"
        flock -u "$lock"
        [ -n "$line" ] || return 0
        IFS=$'\t' read -r cost name mode command <<< "$line"
        start=$(date +%s)
        rc=0
        (cd "$TOVA_ROOT" && flock "$([ "$mode" = alone ] && echo -x || echo -s)" -o "$work/alone.lock" bash -c "$command") \
            > "$work/$name.log" 2>&1 < /dev/null {lock}>&- || rc=$?
        # One short line, appended at once: lanes write side by side.
        printf '%s %s %s %s\n' "$name" "$rc" $(($(date +%s) - start)) "$lane" >> "$results"
    done
}
export -f run_lane
export work queue results

# Any build's window_probe.exe holds a lane's desktop open: the first build directory's.
first=${builds[0]:-$TOVA_BUILD/windows}
probe=$(cd "${first%%:*}" && pwd)/window_probe.exe
[ -f "$probe" ] || { echo "no $probe: build first" >&2; exit 1; }
export TOVA_PREFIX_TEMPLATE=${TOVA_PREFIX_TEMPLATE:-$TOVA_RUN/wine-template}
make_prefix_template "$TOVA_PREFIX_TEMPLATE"
if [ -z "${TOVA_CERTS:-}" ]; then
    TOVA_RUN=$work make_certs
fi
export TOVA_CERTS

start=$(date +%s)
if [ "$lanes" -gt 1 ] && ! private_namespaces_available; then
    log "no network namespaces here: the $total Wine suites run one after another"
    lanes=1
    isolated=0
elif [ "$lanes" -eq 1 ] && ! private_namespaces_available; then
    isolated=0
else
    isolated=1
fi
log "$total Wine suites in $lanes $([ $isolated = 1 ] && echo "private environments" || echo "environment")"
pids=()
for lane in $(seq 1 "$lanes"); do
    if [ $isolated = 1 ]; then
        run_in_private_environment "$work/lane-$lane" "$probe" bash -c 'run_lane "$0"' "$lane" \
            > "$work/lane-$lane.log" 2>&1 &
    else
        (
            TOVA_RUN=$work/lane-$lane
            mkdir -p "$TOVA_RUN"
            trap stop_environment EXIT
            start_private_display
            make_prefix "$probe" >/dev/null
            run_lane "$lane"
        ) > "$work/lane-$lane.log" 2>&1 &
    fi
    pids+=($!)
done
# Each suite as it ends.
shown=0
show_results() {
    local name rc seconds lane
    while read -r name rc seconds lane; do
        printf '%-48s %s in %3d s (lane %s)\n' "$name" "$([ "$rc" = 0 ] && echo passed || echo "FAILED ($rc)")" \
            "$seconds" "$lane"
        shown=$((shown + 1))
    done < <(tail -n +$((shown + 1)) "$results")
}
while [ -n "$(jobs -rp)" ]; do
    show_results
    sleep 1
done
lane_failed=0
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || lane_failed=1
done
show_results
# The prefixes are copies of the template (about 700 MB each): only the logs stay.
rm -rf "$work"/lane-*/wine-prefix

failed=()
while read -r name rc seconds lane; do
    [ "$rc" = 0 ] || failed+=("$name")
done < "$results"
ran=$(wc -l < "$results")
for name in "${failed[@]}"; do
    echo "--- $name ($work/$name.log)"
    cat "$work/$name.log"
done
if [ "$ran" -ne "$total" ] || [ "$lane_failed" -ne 0 ]; then
    echo "a lane failed: $ran of $total suites ran" >&2
    for lane in $(seq 1 "$lanes"); do
        echo "--- lane $lane ($work/lane-$lane.log)"
        tail -n 20 "$work/lane-$lane.log"
    done
fi
echo "$((ran - ${#failed[@]})) of $total Wine suites passed in $(($(date +%s) - start)) s on $lanes lanes"
[ ${#failed[@]} -eq 0 ] && [ "$ran" -eq "$total" ] && [ "$lane_failed" -eq 0 ]
