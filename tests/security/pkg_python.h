// An independent package writer and reader, and a PRE_LOAD.DAT writer and checker, in Python
// (struct, crcmod), for the App package and data-file selection tests.
#pragma once
#include <string>

namespace zeltest {

// Commands:
//   pkg_write OUT PLAN.json   PLAN: a list of entries {"name": text or "name_hex": hex,
//                             "data_hex": hex, optional "flag_hex", "entry_size", "file_size",
//                             "crc" overrides}, optional {"raw_hex": hex} appended as is.
//   pkg_read PKG              one line per entry: name_hex file_size entry_size crc_ok data_hex
//   preload_write OUT PLAN.json  PLAN: {"segments": [[name, word20, start, max], ...],
//                                "size": bytes (default 38912)}
//   preload_check PRELOAD N REPORT CHOSEN START   prints OK or what differs: record N of
//                                PRELOAD against PRELRDnn.DAT in REPORT and the CHOSEN file
//                                (times from os.stat, birth from `stat -c %.9W`), area N.
inline const char* kPkgPython = R"PY(
import json, os, struct, subprocess, sys
import crcmod

crc32mpeg = crcmod.mkCrcFun(0x104C11DB7, initCrc=0xFFFFFFFF, rev=False, xorOut=0)
FLAG = b"V0ZelPackageEntryFlag"[:16]

def words_crc(data, crc=0xFFFFFFFF):
    # The CRC unit takes each little-endian word most significant byte first.
    swapped = b"".join(data[i:i + 4][::-1] for i in range(0, len(data) - len(data) % 4, 4))
    return crc32mpeg(swapped, crc) if swapped else crc

def pkg_write(out, plan):
    blob = b""
    for e in plan:
        if "raw_hex" in e:
            blob += bytes.fromhex(e["raw_hex"])
            continue
        data = bytes.fromhex(e.get("data_hex", ""))
        padded = data + b"\0" * ((-len(data)) % 1024)
        name = bytes.fromhex(e["name_hex"]) if "name_hex" in e else e["name"].encode("gbk")
        flag = bytes.fromhex(e["flag_hex"]) if "flag_hex" in e else FLAG
        crc = 0xFFFFFFFF
        for i in range(0, len(padded), 1024):
            crc = words_crc(padded[i:i + 1024], crc)
        head = flag + struct.pack("<III", e.get("entry_size", 1024 + len(padded)) & 0xFFFFFFFF,
                                  e.get("file_size", len(data)), e.get("crc", crc))
        head += b"\0" * (64 - len(head)) + name
        head += b"\0" * (1024 - len(head))
        assert len(head) == 1024
        blob += head + padded
    open(out, "wb").write(blob)

def pkg_read(path):
    blob = open(path, "rb").read()
    pos = 0
    while pos + 1024 <= len(blob) and blob[pos:pos + 16] == FLAG:
        entry, size, crc = struct.unpack_from("<III", blob, pos + 16)
        assert blob[pos + 28:pos + 64] == b"\0" * 36 and blob[pos + 960:pos + 1024] == b"\0" * 64
        name = blob[pos + 64:pos + 960].split(b"\0")[0]
        chunks = blob[pos + 1024:pos + entry]
        assert len(chunks) == entry - 1024 and len(chunks) % 1024 == 0 and size <= len(chunks)
        assert chunks[size:] == b"\0" * (len(chunks) - size)
        calc = 0xFFFFFFFF
        for i in range(0, len(chunks), 1024):
            calc = words_crc(chunks[i:i + 1024], calc)
        print(name.hex() or "-", size, entry, int(calc == crc), chunks[:size].hex() or "-")
        pos += entry
    print("end", pos, len(blob))

def preload_write(out, plan):
    desc = b""
    for name, word20, start, mx in plan["segments"]:
        desc += name.encode("gbk").ljust(32, b"\0")[:32] + struct.pack("<IIIIII", word20, start, mx, 0, 0, 0) + b"\0" * 8
    blob = desc.ljust(2048, b"\0").ljust(plan.get("size", 38912), b"\0")
    open(out, "wb").write(blob[:plan.get("size", 38912)])

def ms2000(ns):
    ms = ns // 1000000 - 946684800000
    return ms if ns >= 946684800 * 10**9 else 0

def preload_check(path, n, report, chosen, start):
    n, start = int(n), int(start, 0)
    blob = open(path, "rb").read()
    bad = []
    rec = blob[2048 + 128 * n:2048 + 128 * (n + 1)]
    c, a, w = struct.unpack_from("<QQQ", rec, 0)
    first, length, crc, index = struct.unpack_from("<IIII", rec, 32)
    name = "PRELRD%02X" % n
    data = open(os.path.join(report, name + ".DAT"), "rb").read()
    st = os.stat(chosen)
    birth = subprocess.run(["stat", "-c", "%.9W", chosen], capture_output=True, text=True).stdout.strip()
    birth_ns = int(birth.replace(".", "")) if birth not in ("0", "-", "") and float(birth) > 0 else None
    want = {
        "creation": ms2000(birth_ns) if birth_ns is not None else ms2000(st.st_mtime_ns),
        "access": ms2000(st.st_atime_ns), "write": ms2000(st.st_mtime_ns),
        "first": start, "length": len(data), "crc": words_crc(data), "index": n,
        "name": (name + "DAT").encode().ljust(16, b"\0"), "zero18": b"\0" * 8, "zero40": b"\0" * 64,
    }
    got = {"creation": c, "access": a, "write": w, "first": first, "length": length, "crc": crc,
           "index": index, "name": rec[48:64], "zero18": rec[24:32], "zero40": rec[64:128]}
    for k in want:
        if want[k] != got[k]:
            bad.append("%s: want %r got %r" % (k, want[k], got[k]))
    area = blob[6144 + 1024 * n:6144 + 1024 * (n + 1)]
    bare = os.path.basename(chosen).encode("gbk")[:256]
    folder = (os.path.dirname(chosen) + "/").encode("gbk")[:512]
    want_area = (bare + b"\0" + folder).ljust(1024, b"\0")
    if area != want_area:
        bad.append("area %d: %r" % (n, area.rstrip(b"\0")))
    print("OK" if not bad else "\n".join(bad))

cmd = sys.argv[1]
if cmd == "pkg_write": pkg_write(sys.argv[2], json.load(open(sys.argv[3])))
elif cmd == "pkg_read": pkg_read(sys.argv[2])
elif cmd == "preload_write": preload_write(sys.argv[2], json.load(open(sys.argv[3])))
elif cmd == "preload_check": preload_check(*sys.argv[2:7])
)PY";

}  // namespace zeltest
