#!/usr/bin/python3
"""Writes App packages for the tests, including broken ones.

A package is a row of entries: a 1024-byte header (the 16-byte entry flag,
the entry size 1024 + the data rounded up to 1 KiB, the file size, the CRC
of the data chunks, the bare name at offset 64) followed by the data in
1024-byte chunks, the last one zero-padded. The CRC is the word CRC of the
platform (CRC-32/MPEG-2 over each little-endian word, seed 0xFFFFFFFF),
computed here with crcmod.

  mkpkg.py OUT ENTRY... [--bad-crc I] [--bad-flag I] [--truncate N]
  ENTRY: NAME=PATH (the file's bytes under NAME; NAME may be anything,
         "../x", "/abs", "" or ".", to test the reader)
  --bad-crc I   entry I gets a wrong CRC
  --bad-flag I  entry I gets a damaged entry flag
  --truncate N  the package loses its last N bytes
"""
import argparse
import struct
import sys

import crcmod

FLAG = b"V0ZelPackageEntryFlag"[:16]
_crc = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)


def word_crc(data: bytes) -> int:
    # Each little-endian word enters most significant byte first.
    swapped = b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))
    return _crc(swapped) if swapped else 0xFFFFFFFF


def entry(name: bytes, data: bytes, bad_crc=False, bad_flag=False) -> bytes:
    padded = data + b"\0" * (-len(data) % 1024)
    crc = word_crc(padded)
    if bad_crc:
        crc ^= 0x1
    header = bytearray(1024)
    header[0:16] = FLAG if not bad_flag else b"X" + FLAG[1:]
    struct.pack_into("<III", header, 16, 1024 + len(padded), len(data), crc)
    header[64:64 + len(name)] = name
    return bytes(header) + padded


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("entries", nargs="+")
    ap.add_argument("--bad-crc", type=int, action="append", default=[])
    ap.add_argument("--bad-flag", type=int, action="append", default=[])
    ap.add_argument("--truncate", type=int, default=0)
    a = ap.parse_args()
    out = b""
    for i, e in enumerate(a.entries):
        name, _, path = e.partition("=")
        with open(path, "rb") as f:
            data = f.read()
        out += entry(name.encode(), data, i in a.bad_crc, i in a.bad_flag)
    if a.truncate:
        out = out[:-a.truncate]
    with open(a.out, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
