#!/usr/bin/python3
"""Writes a PRE_LOAD.DAT and the prepared data files of a pre-load run, as the
data-file selection leaves them, independently of the program's code:
struct for the layouts, crcmod for the CRCs.

usage: segments_fixture.py FOLDER JSON
FOLDER/ReportFile/PRE_LOAD.DAT gets the 32 descriptors, the 32 records and the
32 areas; FOLDER/ReportFile/<8.3 name> each prepared file. JSON is a list of
segments: name, fill, start, max, lead (KB), and optionally
  size      length of the prepared file (none: no file, no record data)
  name83    the record's 8.3 field (default "PRELRD" + index in hex + "DAT")
  area      the text of the segment's area (default "data<i>.bin" + NUL + folder)
  crc_xor   XORed into the record's CRC
  nofile    true: the prepared file is not written
  times     the three time fields (default 1, 2, 3)
"""
import json
import os
import struct
import sys

import crcmod

# The STM32 CRC unit: CRC-32/MPEG-2 over each little-endian word's bytes,
# most significant first.
_crc = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)


def crc_words(data):
    n = len(data) // 4
    return _crc(b"".join(struct.pack(">I", w) for w in struct.unpack("<%dI" % n, data[: 4 * n])))


def content(i, size):
    return bytes((i * 31 + k * 7 + 1) & 0xFF for k in range(size))


def main():
    folder, layout = sys.argv[1], json.loads(sys.argv[2])
    report = os.path.join(folder, "ReportFile")
    os.makedirs(report, exist_ok=True)
    table, records, areas = bytearray(2048), bytearray(4096), bytearray(32 * 1024)
    for i, s in enumerate(layout):
        name = s["name"].encode()
        struct.pack_into("<32sIIIIII8s", table, 64 * i, name, s["fill"], s["start"], s["max"], 0, s["lead"], 0, b"")
        name83 = s.get("name83", "PRELRD%02XDAT" % i).encode()
        size = s.get("size")
        data = content(i, size) if size is not None else b""
        c, a, w = s.get("times", [1, 2, 3])
        struct.pack_into("<QQQ8sIIII16s64s", records, 128 * i, c, a, w, b"", s["start"], len(data),
                         crc_words(data) ^ s.get("crc_xor", 0), i, name83, b"")
        area = s.get("area", "data%d.bin\0%s" % (i, folder)).encode()
        areas[1024 * i : 1024 * i + len(area)] = area
        if size is not None and not s.get("nofile"):
            stem, ext = name83[:8].decode(), name83[8:11].decode()
            with open(os.path.join(report, stem + "." + ext), "wb") as f:
                f.write(data)
    with open(os.path.join(report, "PRE_LOAD.DAT"), "wb") as f:
        f.write(table + records + areas)


main()
