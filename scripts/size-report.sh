#!/usr/bin/env bash
# What makes up tova-support.exe: its size against the limit, its sections, the biggest input files (our
# libraries' objects and the members of libstdc++, libgcc and the mingw runtime that the link pulled in)
# and the biggest symbols. Relinks the Windows build's executable once more without -s and with a link map
# (tova-support.unstripped.exe, tova-support.map beside it); the build itself is left as it is.
#
#   bash scripts/size-report.sh [<Windows build directory>] [<how many rows>]   (default build/windows, 25)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

dir=$(cd "${1:-$TOVA_BUILD/windows}" && pwd)
rows=${2:-25}
cmake --build "$dir" --target tova-support >/dev/null
exe=$dir/tova-support.exe
unstripped=$dir/tova-support.unstripped.exe
map=$dir/tova-support.map

# The last command ninja runs for the target is the link: the same command without -s, into other files.
link=$(ninja -C "$dir" -t commands tova-support | tail -n 1)
link=${link// -s / }
link=${link// -o tova-support.exe / -o tova-support.unstripped.exe -Wl,-Map,tova-support.map }
link=${link//-Wl,--out-implib,libtova-support.dll.a/}
(cd "$dir" && bash -c "$link")

limit=$(sed -nE 's/^TOVA_SIZE_LIMIT:[A-Z]+=(.*)$/\1/p' "$dir/CMakeCache.txt")
echo "tova-support.exe: $(stat -c %s "$exe") bytes (limit ${limit:-1048576}); unstripped $(stat -c %s "$unstripped")"
echo
echo "sections (bytes in the file):"
x86_64-w64-mingw32-objdump -h "$exe" | while read -r index name size _; do
    if [[ $index =~ ^[0-9]+$ ]]; then printf "  %-10s %8d\n" "$name" "$((16#$size))"; fi
done
echo
echo "biggest input files (bytes of code and data they bring, from the link map):"
"$PYTHON" - "$map" "$rows" <<'PY'
import collections, os, re, sys
sizes = collections.Counter()
# Lines of an output section's inputs: " .text  0x... 0x<size> <file>" (or the name alone on the line before).
pending = None
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"^ (\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
    if m:
        name, size, source = m.group(1), int(m.group(2), 16), m.group(3)
    elif pending and (m := re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)):
        name, size, source = pending, int(m.group(1), 16), m.group(2)
    else:
        pending = m.group(1) if (m := re.match(r"^ (\.\S+)$", line)) else None
        continue
    pending = None
    if name.startswith((".debug", ".comment")) or size == 0:
        continue
    archive = re.match(r"^(.*\.a)\((.*)\)$", source)
    label = f"{os.path.basename(archive.group(1))}({archive.group(2)})" if archive else os.path.basename(source)
    sizes[label] += size
for label, size in sizes.most_common(int(sys.argv[2])):
    print(f"  {size:8d}  {label}")
by_library = collections.Counter()
for label, size in sizes.items():
    by_library[label.split("(")[0] if "(" in label else "objects"] += size
print("\nby library:")
for label, size in by_library.most_common():
    print(f"  {size:8d}  {label}")
PY
echo
echo "biggest symbols:"
# Code and data only: no debugging sections, no section symbols.
x86_64-w64-mingw32-nm --size-sort -r -C "$unstripped" | grep -E '^[0-9a-f]+ [TtDdRrBb] [^.]' | head -n "$rows" |
    while read -r size kind name; do
        printf '  %8d %s %s\n' "$((16#$size))" "$kind" "$name"
    done
