#!/usr/bin/env python3
"""Pads a Windows program to the 8-byte boundary where a signature would start and
writes its PE checksum, in place.

Signing appends the signature there and rewrites the checksum; osslsigncode
remove-signature then gives back exactly these bytes, so a signed program can be
compared with the reproducible unsigned one byte for byte.

usage: prepare-pe-for-signing.py PROGRAM.exe
"""
import struct
import sys


def pe_checksum(data: bytes, field: int) -> int:
    """The image checksum: 16-bit one's-complement sum with the field itself left
    out, plus the file's length."""
    total = 0
    for offset in range(0, len(data), 2):
        if field <= offset < field + 4:
            continue
        total += struct.unpack_from("<H", data, offset)[0]
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main() -> int:
    path = sys.argv[1]
    with open(path, "rb") as program:
        data = bytearray(program.read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        print(f"{path}: not a PE image", file=sys.stderr)
        return 1
    if struct.unpack_from("<II", data, pe + 24 + 144)[1]:  # certificate table entry
        print(f"{path}: already signed", file=sys.stderr)
        return 1
    data += b"\0" * (-len(data) % 8)
    field = pe + 24 + 64
    struct.pack_into("<I", data, field, pe_checksum(bytes(data), field))
    with open(path, "wb") as program:
        program.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
