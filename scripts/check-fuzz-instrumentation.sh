#!/usr/bin/env bash
# Fails when a fuzz target's code under test was built without the fuzzer's coverage or the sanitizers, so
# that the fuzzer would explore it blind. For each target named in <fuzz build>/fuzz_targets.txt (or only
# those given after the build directory), using what cmake/fuzz.cmake wrote to fuzz/<target>.instrumentation:
#   - every object file of every library the target tests has coverage counters (__sancov_cntrs) and
#     AddressSanitizer (a reference to __asan_init), and each library has UndefinedBehaviorSanitizer checks;
#   - a short, fixed-seed run of the linked target covers functions in each source the target declares it
#     reaches (libFuzzer's -print_coverage lists only functions that have counters and were run).
# Usage: check-fuzz-instrumentation.sh <fuzz build directory> [target...]
set -uo pipefail

build=$1
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < "$build/fuzz_targets.txt"
fi
NM=${NM:-llvm-nm-14}
OBJDUMP=${OBJDUMP:-llvm-objdump-14}

fail() {
    echo "NOT INSTRUMENTED: $*" >&2
    failures=$((failures + 1))
}

# Coverage counters in one object: the summed size of its __sancov_cntrs sections (one byte per counter).
counters_of() {
    local n=0 size
    for size in $("$OBJDUMP" -h "$1" | awk '$2 == "__sancov_cntrs" { print $3 }'); do
        n=$((n + 16#$size))
    done
    echo "$n"
}

# Checks one target; its exit code is the number of failed checks (at most 100).
check_target() {
    local target=$1 manifest=$build/fuzz/$1.instrumentation
    local failures=0 binary= reaches= summary=() kind name rest ubsan objects object short undefined
    if [ ! -f "$manifest" ]; then
        fail "$target: no $manifest"
        return 1
    fi
    while read -r kind name rest; do
        case $kind in
        binary) binary=$name ;;
        reaches) reaches="$name $rest" ;;
        library)
            ubsan=0
            objects=0
            for object in $rest; do
                objects=$((objects + 1))
                short=${object#"$build"/}
                if [ ! -f "$object" ]; then
                    fail "$target: $short is missing"
                    continue
                fi
                [ "$(counters_of "$object")" -gt 0 ] || fail "$target: $short has no coverage counters"
                undefined=$("$NM" -u "$object")
                grep -q '__asan_init' <<< "$undefined" || fail "$target: $short is not built with AddressSanitizer"
                grep -q '__ubsan_handle_' <<< "$undefined" && ubsan=1
            done
            [ "$ubsan" = 1 ] || fail "$target: no object of tova_$name has UndefinedBehaviorSanitizer checks"
            summary+=("tova_$name ($objects objects)")
            ;;
        esac
    done < "$manifest"
    if [ ! -x "$binary" ]; then
        fail "$target: no fuzz target $binary"
        return "$failures"
    fi
    local scratch loaded source
    scratch=$(mktemp -d)
    "$binary" -runs="${TOVA_FUZZ_CHECK_RUNS:-20000}" -seed=1 -print_coverage=1 "$scratch" > "$scratch/log" 2>&1 ||
        fail "$target: the short run failed (see $scratch/log)"
    loaded=$(sed -nE 's/.*Loaded [0-9]+ modules +\(([0-9]+) inline 8-bit counters\).*/\1/p' "$scratch/log" | head -n 1)
    for source in $reaches; do
        # Not grep -q: ending the pipe early would fail it under pipefail.
        grep '^COVERED_FUNC' "$scratch/log" | grep -F "/$source:" > /dev/null ||
            fail "$target: no covered function in $source (not instrumented, not linked or not reached; $scratch/log)"
    done
    [ "$failures" -gt 0 ] || rm -rf "$scratch"
    printf '%s: %s counters; libraries %s; reaches %s\n' "$target" "${loaded:-?}" "${summary[*]}" "$reaches"
    return $((failures > 100 ? 100 : failures))
}

# The targets run side by side; their reports are printed in order.
out=$(mktemp -d)
pids=()
for target in "${targets[@]}"; do
    check_target "$target" > "$out/$target" 2>&1 &
    pids+=($!)
done
failures=0
for i in "${!targets[@]}"; do
    wait "${pids[$i]}"
    failures=$((failures + $?))
    cat "$out/${targets[$i]}"
done
rm -rf "$out"
if [ "$failures" -gt 0 ]; then
    echo "$failures instrumentation check(s) failed: a fuzz target would explore code it cannot see" >&2
    exit 1
fi
