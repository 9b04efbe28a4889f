#!/usr/bin/python3
"""Writes a .reg file that adds a CA certificate to Wine's machine root store.

    wine_trust.py CA_DER OUT_REG

crypt32 keeps each certificate of a registry store under
HKLM\\Software\\Microsoft\\SystemCertificates\\<store>\\Certificates\\<SHA-1>,
in a binary value "Blob" that is a sequence of serialized properties, each a
header of three little-endian u32 (property id, 1, data length) followed by
the data. Two properties suffice: the SHA-1 hash (id 3) and the encoded
certificate itself (id 32). Import the result with `wine reg import OUT_REG`.
"""

import hashlib
import struct
import sys

ROOT_CERTS_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\SystemCertificates\Root\Certificates"
PROP_SHA1_HASH = 3
PROP_CERT = 32


def serialized_property(prop_id: int, data: bytes) -> bytes:
    return struct.pack("<III", prop_id, 1, len(data)) + data


def cert_blob(der: bytes) -> bytes:
    """The "Blob" value for one certificate."""
    return serialized_property(PROP_SHA1_HASH, hashlib.sha1(der).digest()) + serialized_property(PROP_CERT, der)


def reg_hex_value(name: str, data: bytes, width: int = 76) -> str:
    """A REGEDIT4 `"name"=hex:..` line, wrapped with backslash continuations."""
    lines = []
    line = f'"{name}"=hex:'
    for i, b in enumerate(data):
        item = f"{b:02x}" + ("," if i + 1 < len(data) else "")
        if len(line) + len(item) > width:
            lines.append(line + "\\")
            line = "  "
        line += item
    lines.append(line)
    return "\n".join(lines)


def reg_text(der: bytes) -> str:
    thumb = hashlib.sha1(der).hexdigest().upper()
    return f"REGEDIT4\n\n[{ROOT_CERTS_KEY}\\{thumb}]\n{reg_hex_value('Blob', cert_blob(der))}\n\n"


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} CA_DER OUT_REG", file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        der = f.read()
    if not der.startswith(b"\x30"):
        print(f"{argv[1]}: not a DER certificate (PEM given?)", file=sys.stderr)
        return 1
    # Wine's reg reads a REGEDIT4 file as ANSI; plain ASCII with CRLF is the safe form.
    with open(argv[2], "w", encoding="ascii", newline="\r\n") as f:
        f.write(reg_text(der))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
