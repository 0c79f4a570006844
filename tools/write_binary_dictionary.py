#!/usr/bin/python3
"""Writes the "#!BinRTC" binary form of a parenthesis-style dictionary.

Usage: /usr/bin/python3 tools/write_binary_dictionary.py input.txt output.bin

Input lines: (gggg,eeee) VR="xx" ... Keyword="text"; other lines are skipped.
Layout: a 1024-byte header, then the key table, the 12-byte records and the
NUL-terminated strings, all numbers little-endian, records in key order.
"""
import re
import struct
import sys

LINE = re.compile(r'^\(([0-9A-Fa-f]{4}),([0-9A-Fa-f]{4})\).*?VR="(..)(?:.*?Keyword="([^"]*)")?')
HEADER_SIZE = 1024


def read_entries(path):
    entries = []
    with open(path, encoding="ascii") as f:
        for line in f:
            m = LINE.match(line)
            if m:
                entries.append((int(m[1], 16), int(m[2], 16), m[3], m[4] or ""))
    entries.sort(key=lambda e: (e[0] << 16) | e[1])
    return entries


def binary_dictionary(entries):
    count = len(entries)
    keys = b"".join(struct.pack("<I", (g << 16) | e) for g, e, _, _ in entries)
    # The code is first letter * 256 + second, stored little-endian.
    records = b"".join(
        struct.pack("<HHH6x", g, e, (ord(vr[0]) << 8) | ord(vr[1])) for g, e, vr, _ in entries)
    strings = b"".join(text.encode("ascii") + b"\0" for _, _, _, text in entries)
    key_offset = HEADER_SIZE
    record_offset = key_offset + len(keys)
    string_offset = record_offset + len(records)
    header = b"#!BinRTC" + struct.pack("<IIIIIIII", 1, count, key_offset, len(keys),
                                       record_offset, len(records), string_offset, len(strings))
    header += b"\0" * (HEADER_SIZE - len(header))
    return header + keys + records + strings


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[2], "wb") as f:
        f.write(binary_dictionary(read_entries(sys.argv[1])))


if __name__ == "__main__":
    main()
