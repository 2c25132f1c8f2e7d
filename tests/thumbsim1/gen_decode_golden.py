#!/usr/bin/env python3
"""Golden decode-cache entries of the Thumb simulator, from a second encoding.

The decode-cache entries are a stored format (digests of Apps and programming
files are taken over them), so the C++ decoder is checked against this
independent encoding of the same decoder table, written as data: each row is
(first code, last code, handler slot, operand layout), each operand layout a
list of bit-field moves (destination bit, source high bit, source low bit).
A row is found by a linear scan, not by the C++ binary search.

Output (little-endian):
  u32 entry[65536]        entry of every first halfword hw1; for hw1 >= 0xE800
                          the second halfword is 0xFFFF (what a fetch past the
                          end of a window returns)
  u32 n, then n records   u16 hw1, u16 hw2, u32 entry: every hw1 >= 0xE800
                          with one second halfword for each top nibble 0..15
                          (low 12 bits pseudo-random, fixed seed)
Prints the SHA-256 of the output and writes it to the optional second path.
"""
import hashlib
import random
import struct
import sys

# (first, last, slot, layout): slot = row + 16.
ROWS = [
    (0x0000, 0x003F, 16, "Rm3Rd3"),      (0x0040, 0x07FF, 17, "imm5Rm3Rd3"),
    (0x0800, 0x0FFF, 18, "imm5Rm3Rd3"),  (0x1000, 0x17FF, 19, "imm5Rm3Rd3"),
    (0x1800, 0x19FF, 20, "Rm3Rn3Rd3"),   (0x1A00, 0x1BFF, 21, "Rm3Rn3Rd3"),
    (0x1C00, 0x1DFF, 22, "imm3Rn3Rd3"),  (0x1E00, 0x1FFF, 23, "imm3Rn3Rd3"),
    (0x2000, 0x27FF, 24, "Rd3imm8"),     (0x2800, 0x2FFF, 25, "Rd3imm8"),
    (0x3000, 0x37FF, 26, "Rdn3imm8"),    (0x3800, 0x3FFF, 27, "Rdn3imm8"),
    (0x4000, 0x403F, 28, "Rm3Rdn3"),     (0x4040, 0x407F, 29, "Rm3Rdn3"),
    (0x4080, 0x40BF, 30, "Rm3Rdn3"),     (0x40C0, 0x40FF, 31, "Rm3Rdn3"),
    (0x4100, 0x413F, 32, "Rm3Rdn3"),     (0x4140, 0x417F, 33, "Rm3Rdn3"),
    (0x4180, 0x41BF, 34, "Rm3Rdn3"),     (0x41C0, 0x41FF, 35, "Rm3Rdn3"),
    (0x4200, 0x423F, 36, "Rm3Rdn3"),     (0x4240, 0x427F, 37, "Rn3Rd3"),
    (0x4280, 0x42BF, 38, "Rm3Rn3"),      (0x42C0, 0x42FF, 39, "Rm3Rn3"),
    (0x4300, 0x433F, 40, "Rm3Rdn3"),     (0x4340, 0x437F, 41, "Rn3Rdm3"),
    (0x4380, 0x43BF, 42, "Rm3Rdn3"),     (0x43C0, 0x43FF, 43, "Rm3Rd3"),
    (0x4400, 0x44FF, 44, "dnRm4Rdn3"),   (0x4500, 0x453F, 45, "UdpDecode"),
    (0x4540, 0x45FF, 46, "n1Rm4Rn3"),    (0x4600, 0x46FF, 47, "dRm4Rd3"),
    (0x4700, 0x477F, 48, "Rm4"),         (0x4780, 0x47FF, 49, "Rm4"),
    (0x4800, 0x4FFF, 50, "Rt3imm8"),     (0x5000, 0x51FF, 51, "Rm3Rn3Rt3"),
    (0x5200, 0x53FF, 52, "Rm3Rn3Rt3"),   (0x5400, 0x55FF, 53, "Rm3Rn3Rt3"),
    (0x5600, 0x57FF, 54, "Rm3Rn3Rt3"),   (0x5800, 0x59FF, 55, "Rm3Rn3Rt3"),
    (0x5A00, 0x5BFF, 56, "Rm3Rn3Rt3"),   (0x5C00, 0x5DFF, 57, "Rm3Rn3Rt3"),
    (0x5E00, 0x5FFF, 58, "Rm3Rn3Rt3"),   (0x6000, 0x67FF, 59, "imm5Rn3Rt3"),
    (0x6800, 0x6FFF, 60, "imm5Rn3Rt3"),  (0x7000, 0x77FF, 61, "imm5Rn3Rt3"),
    (0x7800, 0x7FFF, 62, "imm5Rn3Rt3"),  (0x8000, 0x87FF, 63, "imm5Rn3Rt3"),
    (0x8800, 0x8FFF, 64, "imm5Rn3Rt3"),  (0x9000, 0x97FF, 65, "Rt3imm8"),
    (0x9800, 0x9FFF, 66, "Rt3imm8"),     (0xA000, 0xA7FF, 67, "Rd3imm8"),
    (0xA800, 0xAFFF, 68, "Rd3imm8"),     (0xB000, 0xB07F, 69, "imm7"),
    (0xB080, 0xB0FF, 70, "imm7"),        (0xB100, 0xB1FF, 71, "UdpDecode"),
    (0xB200, 0xB23F, 72, "Rm3Rd3"),      (0xB240, 0xB27F, 73, "Rm3Rd3"),
    (0xB280, 0xB2BF, 74, "Rm3Rd3"),      (0xB2C0, 0xB2FF, 75, "Rm3Rd3"),
    (0xB300, 0xB3FF, 76, "UdpDecode"),   (0xB400, 0xB5FF, 77, "mreglist16"),
    (0xB600, 0xB65F, 78, "UdpDecode"),   (0xB660, 0xB67F, 79, "im1"),
    (0xB680, 0xB9FF, 80, "UdpDecode"),   (0xBA00, 0xBA3F, 81, "Rm3Rd3"),
    (0xBA40, 0xBA7F, 82, "Rm3Rd3"),      (0xBA80, 0xBABF, 83, "UdpDecode"),
    (0xBAC0, 0xBAFF, 84, "Rm3Rd3"),      (0xBB00, 0xBBFF, 85, "UdpDecode"),
    (0xBC00, 0xBDFF, 86, "preglist16"),  (0xBE00, 0xBEFF, 87, "imm8"),
    (0xBF00, 0xBFFF, 88, "imm8"),        (0xC000, 0xC7FF, 89, "Rn3reglist8"),
    (0xC800, 0xCFFF, 90, "Rn3reglist8"), (0xD000, 0xDDFF, 91, "condimm8"),
    (0xDE00, 0xDEFF, 92, "condimm8"),    (0xDF00, 0xDFFF, 93, "condimm8"),
    (0xE000, 0xE7FF, 94, "imm11"),       (0xE800, 0xFFFF, 95, "B32Decode"),
]

# Field moves (destination bit, source high bit, source low bit) on the first
# halfword. Byte 0 low nibble = bit 0, byte 0 high nibble = bit 4, byte 1 = bit 8.
HREG = "high"           # a 4-bit register from bit 7 : bits 2..0
LAYOUTS = {
    "Rm3Rd3":      [(0, 2, 0), (4, 5, 3)],
    "imm5Rm3Rd3":  [(0, 2, 0), (4, 5, 3), (8, 10, 6)],
    "Rm3Rn3Rd3":   [(0, 2, 0), (4, 8, 6), (8, 5, 3)],
    "imm3Rn3Rd3":  [(0, 2, 0), (4, 5, 3), (8, 8, 6)],
    "Rd3imm8":     [(0, 10, 8), (8, 7, 0)],
    "Rdn3imm8":    [(0, 10, 8), (8, 7, 0)],
    "Rm3Rdn3":     [(0, 2, 0), (4, 5, 3), (8, 2, 0)],
    "Rn3Rd3":      [(0, 2, 0), (4, 5, 3), (8, 5, 3)],
    "Rm3Rn3":      [(0, 2, 0), (4, 5, 3), (8, 2, 0)],
    "Rn3Rdm3":     [(0, 2, 0), (4, 2, 0), (8, 5, 3)],
    "dnRm4Rdn3":   [(0, HREG), (4, 6, 3), (8, HREG)],
    "UdpDecode":   [(0, 15, 0)],
    "n1Rm4Rn3":    [(0, HREG), (4, 6, 3), (8, HREG)],
    "dRm4Rd3":     [(0, HREG), (4, 6, 3), (8, HREG)],
    "Rm4":         [(4, 6, 3)],
    "Rt3imm8":     [(0, 10, 8), (8, 7, 0)],
    "Rm3Rn3Rt3":   [(0, 2, 0), (4, 8, 6), (8, 5, 3)],
    "imm5Rn3Rt3":  [(0, 2, 0), (4, 5, 3), (8, 10, 6)],
    "imm7":        [(8, 6, 0)],
    "mreglist16":  [(0, 7, 0), (14, 8, 8)],
    "im1":         [(0, 4, 4)],
    "preglist16":  [(0, 7, 0), (15, 8, 8)],
    "imm8":        [(0, 7, 0)],
    "Rn3reglist8": [(0, 7, 0), (8, 10, 8)],
    "condimm8":    [(0, 7, 0), (8, 11, 8)],
    "imm11":       [(0, 10, 0)],
}


def field(v, hi, lo):
    return (v >> lo) & ((1 << (hi - lo + 1)) - 1)


def wide(hw1, hw2):
    """Operand word and extra slot of a 32-bit form."""
    if hw2 >= 0xD000:  # top nibble 13..15: BL
        s = field(hw1, 10, 10)
        j1, j2 = field(hw2, 13, 13), field(hw2, 11, 11)
        i1, i2 = 1 - (j1 ^ s), 1 - (j2 ^ s)
        off = (s << 23) | (i1 << 22) | (i2 << 21) | (field(hw1, 9, 0) << 11) | field(hw2, 10, 0)
        return off, 1
    op = (field(hw1, 10, 0) << 12) | field(hw2, 11, 0)
    if hw2 >> 12 != 8:
        return op, 2
    if field(hw1, 10, 4) == 0x3B:
        return op, 3
    if field(hw1, 10, 5) in (28, 31):
        return op, 4
    return op, 0


def entry(hw1, hw2):
    rows = [r for r in ROWS if r[0] <= hw1 <= r[1]]
    assert len(rows) == 1, hex(hw1)
    first, last, slot, layout = rows[0]
    if layout == "B32Decode":
        op, extra = wide(hw1, hw2)
        return ((slot + extra) << 24) + op
    op = 0
    for move in LAYOUTS[layout]:
        if move[1] == HREG:
            value = (field(hw1, 7, 7) << 3) | field(hw1, 2, 0)
        else:
            value = field(hw1, move[1], move[2])
        op |= value << move[0]
    return (slot << 24) + (op & 0xFFFF)


def main():
    out = bytearray()
    for hw1 in range(0x10000):
        out += struct.pack("<I", entry(hw1, 0xFFFF))
    rng = random.Random(20261214)
    samples = []
    for hw1 in range(0xE800, 0x10000):
        for nib in range(16):
            hw2 = (nib << 12) | rng.randrange(0x1000)
            samples.append((hw1, hw2, entry(hw1, hw2)))
    out += struct.pack("<I", len(samples))
    for hw1, hw2, e in samples:
        out += struct.pack("<HHI", hw1, hw2, e)
    with open(sys.argv[1], "wb") as f:
        f.write(out)
    digest = hashlib.sha256(out).hexdigest()
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(digest + "\n")
    print(digest)


if __name__ == "__main__":
    main()
