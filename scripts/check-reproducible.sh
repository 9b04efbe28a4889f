#!/usr/bin/env bash
# Reproducible build check: builds tova-support.exe a second time, from a copy of the source in another
# directory (a path of another length) into another build directory, with the options of the given
# Windows build, and compares the two files byte for byte. Where they differ, names the PE header field or
# section (tools/pe_diff.py). Only tova-support is built, so the check takes seconds.
#
#   bash scripts/check-reproducible.sh [<configured and built Windows build directory>]   (default build/windows)
#
# The copy holds what the working tree holds (tracked files and untracked ones that are not ignored, with
# their uncommitted changes), so it checks the tree as it is, not only the last commit.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

reference=$(cd "${1:-$TOVA_BUILD/windows}" && pwd)
exe=$reference/tova-support.exe
[ -f "$exe" ] || { echo "no $exe: build it first (scripts/lib.sh build_windows)" >&2; exit 2; }

cache() { sed -nE "s/^$1:[A-Z]+=(.*)$/\1/p" "$reference/CMakeCache.txt"; }
build_type=$(cache CMAKE_BUILD_TYPE)
options=(-DCMAKE_BUILD_TYPE="$build_type" -DTOVA_GDI_CAPTURE="$(cache TOVA_GDI_CAPTURE)"
         -DTOVA_SERVER_HOST="$(cache TOVA_SERVER_HOST)")

work=$(mktemp -d "${TMPDIR:-/tmp}/tova-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT
source_copy=$work/another/checkout/of/tova
build_copy=$work/b
mkdir -p "$source_copy"
if git -C "$TOVA_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$TOVA_ROOT" ls-files -z --cached --others --exclude-standard |
        (cd "$TOVA_ROOT" && xargs -0 tar -c --ignore-failed-read 2>/dev/null) | tar -x -C "$source_copy"
else
    tar -c -C "$TOVA_ROOT" --exclude=./build --exclude=./.git . | tar -x -C "$source_copy"
fi

cmake -S "$source_copy" -B "$build_copy" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source_copy/cmake/mingw-w64-x86_64.cmake" \
    "${options[@]}" >/dev/null
cmake --build "$build_copy" --target tova-support >/dev/null

if cmp -s "$exe" "$build_copy/tova-support.exe"; then
    echo "reproducible: $exe and a second build from $source_copy are identical" \
        "($(stat -c %s "$exe") bytes, $build_type, sha256 $(sha256sum "$exe" | cut -c1-16)...)"
    exit 0
fi
echo "not reproducible: $exe and a second build from another directory differ (is $reference built from the tree as it is now?):" >&2
"$PYTHON" "$TOVA_ROOT/tools/pe_diff.py" "$exe" "$build_copy/tova-support.exe" >&2 || true
exit 1
