#!/usr/bin/python3
"""Test Apps of the checksum, utility and report gates through app_run.

checksums: every logged result against python3 crcmod and binascii (the CRC
catalogue's parameters), a Fletcher-32 written from its definition, the
forged words run forward, decimal text, bit copies and the patch window.
report / hostile_report: the bytes on disk, and nothing outside the folder."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import binascii

import crcmod

import app_peer_test as base

ARGS = None

# CRC-32/MPEG-2 with a given register (no reflection, no final XOR); crcmod
# takes the register as its initial value when xorOut is 0.
def crc32_mpeg2(data, reg):
    return crcmod.mkCrcFun(0x104C11DB7, initCrc=reg, rev=False, xorOut=0)(bytes(data))


# CRC-16 with poly 0x1021 without reflection (XMODEM with any seed) is
# binascii.crc_hqx; the reflected form with a complemented result (X-25 for
# seed 0xFFFF) is crcmod's. The seed is the catalogue's Init (given
# unreflected); crcmod wants the reflected register XOR xorOut.
def crc16_mode(data, mode, seed):
    if mode == 0:
        return binascii.crc_hqx(bytes(data), seed)
    reflected = int("{:016b}".format(seed)[::-1], 2)
    return crcmod.mkCrcFun(0x11021, initCrc=reflected ^ 0xFFFF, rev=True, xorOut=0xFFFF)(bytes(data))


def word_bytes(data, count, mode):
    """The bytes Crc32Words feeds, most significant first per word."""
    out = bytearray()
    for i in range(count):
        b0, b1, b2, b3 = data[4 * i:4 * i + 4]
        out += {0: bytes([b3, b2, b1, b0]), 1: bytes([b0, b1, b2, b3]), 2: bytes([b2, b3, b0, b1])}[mode]
    return out


def fletcher32(data, count):
    s1 = s2 = 0xFFFF
    halves = [data[2 * i] | data[2 * i + 1] << 8 for i in range(2 * count)]
    for k in range(0, len(halves), 360):
        for h in halves[k:k + 360]:
            s1 = (s1 + h) & 0xFFFFFFFF
            s2 = (s2 + s1) & 0xFFFFFFFF
        s1 = (s1 & 0xFFFF) + (s1 >> 16)
        s2 = (s2 & 0xFFFF) + (s2 >> 16)
    s1 = (s1 & 0xFFFF) + (s1 >> 16)
    s2 = (s2 & 0xFFFF) + (s2 >> 16)
    return (s2 << 16 | s1) & 0xFFFFFFFF


class Lcg:
    def __init__(self):
        self.x = 0x2545F491

    def byte(self):
        self.x = (self.x * 1664525 + 1013904223) & 0xFFFFFFFF
        return self.x >> 24


def copy_bits(dst, doff, src, soff, n):
    for i in range(n):
        s, d = soff + i, doff + i
        bit = (src[s // 8] >> (s % 8)) & 1
        dst[d // 8] = (dst[d // 8] & ~(1 << (d % 8))) | (bit << (d % 8))


def run(name, home, *extra):
    env = dict(os.environ, ZELVANE_HOME=home)
    p = subprocess.run([ARGS.app_run, *extra, os.path.join(ARGS.apps, name + ".ZelvaneApp")], env=env,
                       capture_output=True, timeout=120)
    out = p.stdout.decode()
    return p.returncode, base.log_lines(out.splitlines()), out, p.stderr.decode()


def words(line):
    return [int(t, 16) for t in line.split()[1:]]


class Checksums(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="zel-cks-")
        code, cls.logs, cls.out, _ = run("checksums", cls.home)
        assert code == 0, cls.out
        lcg = Lcg()
        cls.buf = bytearray(lcg.byte() for _ in range(2048))
        cls.orig = bytes(cls.buf)
        cls.lcg = lcg

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def tagged(self, tag):
        return [words(l) for l in self.logs if l.split()[0] == tag]

    def test_crc32_words_in_every_mode(self):
        rows = self.tagged("c32w")
        self.assertEqual(len(rows), 21)
        for mode, count, seed, got in rows:
            self.assertEqual(got, crc32_mpeg2(word_bytes(self.orig, count, mode), seed), (mode, count, seed))

    def test_crc16_modes_0_and_8(self):
        rows = self.tagged("c16")
        self.assertEqual(len(rows), 13)
        for mode, count, seed, got in rows:
            self.assertEqual(got, crc16_mode(self.orig[:count], mode, seed & 0xFFFF), (mode, count, seed))
        # The catalogue's check values through the same references.
        self.assertEqual(crc16_mode(b"123456789", 8, 0xFFFF), 0x906E)
        self.assertEqual(crc16_mode(b"123456789", 0, 0), 0x31C3)

    def test_fletcher32_vectors_and_the_cut_count(self):
        fl = {r[0]: r[1:] for r in self.tagged("fl")}
        self.assertEqual(fl[1], [0x2926C6C4, 1, 0])
        self.assertEqual(fl[2], [0x00040001, 2, 0])
        self.assertEqual(fl[400], [0xFFFFFFFF, 400, 0])
        self.assertEqual(fl[0], [0xFFFFFFFF, 0, 0])
        self.assertEqual(fletcher32(b"abcd", 1), 0x2926C6C4)
        self.assertEqual(fletcher32(b"\xff" * 1600, 400), 0xFFFFFFFF)
        # The random buffer: bytes 1024..1600 were drawn again.
        lcg = Lcg()
        for _ in range(2048):
            lcg.byte()
        buf = bytearray(self.orig)
        buf[1024:1600] = bytes(lcg.byte() for _ in range(576))
        (count, got, cut, _), = self.tagged("flr")
        self.assertEqual((cut, got), (300, fletcher32(buf, 300)))
        # 1000 words from 10 bytes before the end of RAM: cut to 2, written back.
        (n, got, w0, w1), = self.tagged("flcut")
        self.assertEqual(n, 2)
        self.assertEqual(got, fletcher32(w0.to_bytes(4, "little") + w1.to_bytes(4, "little"), 2))

    def test_unwind_runs_back_what_the_forward_crc_did(self):
        (count, after, before, cut), big = self.tagged("c32u")
        self.assertEqual(cut, 25)
        self.assertEqual(before, 0x0BADF00D)
        self.assertEqual(crc32_mpeg2(word_bytes(self.orig, 25, 0), before), after)
        self.assertEqual(big[3], 2)  # cut to the 2 whole words left in RAM
        (w0, w1), = [r[2:] for r in self.tagged("flcut")]
        tail = w0.to_bytes(4, "little") + w1.to_bytes(4, "little")
        self.assertEqual(crc32_mpeg2(word_bytes(tail, 2, 0), big[2]), 0xCAFEBABE)
        (count, after, before, cut), = self.tagged("c16u")
        self.assertEqual(cut, 77)
        self.assertEqual(binascii.crc_hqx(self.orig[:77], before), after)

    def test_forged_words_take_the_register_to_the_wanted_value(self):
        rows = self.tagged("c32f")
        self.assertEqual(rows[0], [0xFFFFFFFF, 0xDF8A8A2B, 0x12345678, 0])
        for reg, wanted, w, _ in rows:
            self.assertEqual(crc32_mpeg2(w.to_bytes(4, "big"), reg), wanted)
        for reg, wanted, r, _ in self.tagged("c16f"):
            self.assertLess(r, 0x10000)
            self.assertEqual(binascii.crc_hqx(r.to_bytes(2, "little"), reg), wanted)

    def test_decimal_compare_bits_and_patch(self):
        for hi, lo, digits, _ in self.tagged("dec"):
            text = str(hi << 32 | lo)
            self.assertEqual(digits, len(text))
            self.assertIn(text, self.logs)
        self.assertEqual(self.tagged("decend"), [[0xFFFFFFFF, 0, 0, 0]])
        eq, lt, gt, bad = self.tagged("cmp")[0]
        self.assertEqual(eq, 0)
        a, b = self.orig[0], self.orig[1]
        self.assertEqual((lt >> 31) == 1, a < b)  # sign as the first differing byte says
        self.assertEqual(bad, 0xFFFFFFFF)
        bits = self.tagged("bits")
        bits2 = self.tagged("bits2")
        for (so, do, n, r, w0, w1), (src_off, w2, _, _) in zip(bits, bits2):
            dst = bytearray(12)
            copy_bits(dst, do, self.orig[src_off:src_off + 16], so, n)
            self.assertEqual(r, n)
            self.assertEqual(bytes(dst), w0.to_bytes(4, "little") + w1.to_bytes(4, "little") + w2.to_bytes(4, "little"))
        (over, t0, t1, t2), = self.tagged("patch")
        target = bytearray(self.orig[200:216])
        saved = bytes(target[4:10])
        target[4:10] = self.orig[100:106]
        self.assertEqual(over, 6)
        self.assertEqual(t0.to_bytes(4, "little") + t1.to_bytes(4, "little") + t2.to_bytes(4, "little"),
                         bytes(target[:12]))
        (s0, s1, _, _), = self.tagged("patchsave")
        self.assertEqual((s0.to_bytes(4, "little") + s1.to_bytes(4, "little"))[:6], saved)


class Reports(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zel-rep-")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def test_report_sectors_on_disk(self):
        code, logs, out, err = run("report", self.home)
        self.assertEqual(code, 0, out)
        path = os.path.join(self.home, "ReportFile", "REPORT01.TXT")
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), 0x400)
        for n in range(2):
            self.assertEqual(data[512 * n:512 * n + 512], bytes((n * 0x40 + i * 3) & 0xFF for i in range(512)))
        want = ["open 1024", "write 512", "write 512", "write -1", "read 512", "byte %d" % ((0x40 + 511 * 3) & 0xFF),
                "read2 -1", "keep 1073741824", "readkept 512", "info 6", "show -1073741824", "aftershow -1"]
        self.assertEqual(logs[1:-1], want)
        self.assertIn("app_run: show file://", err)

    def test_a_name_that_climbs_out_creates_nothing(self):
        inner = os.path.join(self.home, "inner")
        os.makedirs(inner)
        code, logs, out, _ = run("hostile_report", inner)
        self.assertEqual(code, 0, out)
        self.assertEqual(logs[1:-1], ["open -1", "write -1"])
        found = [os.path.join(d, f) for d, _, fs in os.walk(self.home) for f in fs]
        self.assertEqual(found, [])
        self.assertFalse(os.path.exists(os.path.join(self.home, "ab.txt")))

    def test_a_link_planted_as_the_report_file_is_never_written_through(self):
        outside = tempfile.mkdtemp(prefix="zel-outside-")
        try:
            victim = os.path.join(outside, "victim.txt")
            with open(victim, "wb") as f:
                f.write(b"the outside file")
            os.makedirs(os.path.join(self.home, "ReportFile"))
            link = os.path.join(self.home, "ReportFile", "REPORT01.TXT")
            os.symlink(victim, link)
            code, logs, out, _ = run("report", self.home)
            self.assertEqual(code, 0, out)
            self.assertEqual(logs[1], "open -1")
            self.assertEqual(logs[2:5], ["write -1"] * 3)
            with open(victim, "rb") as f:
                self.assertEqual(f.read(), b"the outside file")
            self.assertTrue(os.path.islink(link))
        finally:
            shutil.rmtree(outside, ignore_errors=True)



class HugeInputs(unittest.TestCase):
    def test_a_sparse_100_gb_app_file_is_named_as_too_large(self):
        home = tempfile.mkdtemp(prefix="zel-huge-")
        try:
            app = os.path.join(home, "huge.ZelvaneApp")
            with open(app, "wb") as f:
                f.truncate(100 << 30)
            p = subprocess.run([ARGS.app_run, app], env=dict(os.environ, ZELVANE_HOME=home),
                               capture_output=True, timeout=120)
            err = p.stderr.decode()
            self.assertEqual(p.returncode, 2, err)
            self.assertIn(app, err)
            self.assertIn("too large", err)
        finally:
            shutil.rmtree(home, ignore_errors=True)

def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("--app-run", required=True)
    ap.add_argument("--apps", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
