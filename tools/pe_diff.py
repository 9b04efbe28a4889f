"""Names where two PE files differ: the header field or the section (and its offset inside) that holds each
differing byte range. Used by scripts/check-reproducible.sh when two builds are not byte-identical.

    python3 tools/pe_diff.py a.exe b.exe
"""
import struct
import sys

# (offset inside the COFF file header, size, name)
COFF_FIELDS = [(0, 2, "Machine"), (2, 2, "NumberOfSections"), (4, 4, "TimeDateStamp"),
               (8, 4, "PointerToSymbolTable"), (12, 4, "NumberOfSymbols"), (16, 2, "SizeOfOptionalHeader"),
               (18, 2, "Characteristics")]
# PE32+ optional header, up to the data directories.
OPTIONAL_FIELDS = [(0, 2, "Magic"), (2, 2, "LinkerVersion"), (4, 4, "SizeOfCode"), (8, 4, "SizeOfInitializedData"),
                   (12, 4, "SizeOfUninitializedData"), (16, 4, "AddressOfEntryPoint"), (20, 4, "BaseOfCode"),
                   (24, 8, "ImageBase"), (32, 4, "SectionAlignment"), (36, 4, "FileAlignment"),
                   (40, 4, "OperatingSystemVersion"), (44, 4, "ImageVersion"), (48, 4, "SubsystemVersion"),
                   (52, 4, "Win32VersionValue"), (56, 4, "SizeOfImage"), (60, 4, "SizeOfHeaders"),
                   (64, 4, "CheckSum"), (68, 2, "Subsystem"), (70, 2, "DllCharacteristics"),
                   (72, 32, "Stack and heap sizes"), (104, 4, "LoaderFlags"), (108, 4, "NumberOfRvaAndSizes")]
DIRECTORIES = ["Export", "Import", "Resource", "Exception", "Security", "BaseReloc", "Debug", "Architecture",
               "GlobalPtr", "TLS", "LoadConfig", "BoundImport", "IAT", "DelayImport", "CLR", "Reserved"]


def layout(data: bytes) -> list:
    """(start, end, name) for the headers' fields and the sections' raw data, in file order."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    coff = pe + 4
    optional = coff + 20
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    sections, = struct.unpack_from("<H", data, coff + 2)
    spans = [(0, pe, "DOS header and stub"), (pe, pe + 4, "PE signature")]
    spans += [(coff + o, coff + o + n, f"COFF {name}") for o, n, name in COFF_FIELDS]
    spans += [(optional + o, optional + o + n, f"optional header {name}") for o, n, name in OPTIONAL_FIELDS]
    directories = optional + 112
    for i, name in enumerate(DIRECTORIES):
        start = directories + 8 * i
        if start + 8 <= optional + optional_size:
            spans.append((start, start + 8, f"data directory {name}"))
    table = optional + optional_size
    for i in range(sections):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        size, pointer = struct.unpack_from("<II", data, entry + 16)
        spans.append((entry, entry + 40, f"section header {name}"))
        if size:
            spans.append((pointer, pointer + size, f"section {name}"))
    return sorted(spans)


def where(spans: list, offset: int) -> str:
    for start, end, name in spans:
        if start <= offset < end:
            return f"{name} +0x{offset - start:x}"
    return "outside any header field or section (padding or trailing data)"


def differing_ranges(a: bytes, b: bytes) -> list:
    ranges, start = [], None
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            start = i if start is None else start
        elif start is not None:
            ranges.append((start, i))
            start = None
    if start is not None:
        ranges.append((start, min(len(a), len(b))))
    return ranges


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    a, b = (open(path, "rb").read() for path in sys.argv[1:])
    if len(a) != len(b):
        print(f"sizes differ: {len(a)} and {len(b)} bytes")
    ranges = differing_ranges(a, b)
    spans = layout(a)
    for start, end in ranges[:40]:
        print(f"0x{start:08x}..0x{end:08x} ({end - start} bytes): {where(spans, start)}")
    if len(ranges) > 40:
        print(f"... {len(ranges) - 40} more ranges")
    return 1 if ranges or len(a) != len(b) else 0


if __name__ == "__main__":
    sys.exit(main())
