#!/usr/bin/python3
"""An independent checker of programming files (.Kpf and .SecKpf).

Usage: kpf_check.py PLAN.json
PLAN: {"container_key", "public_key", "public_serial", "public_nonce", "project_tag",
       "seal_fill", "aes_mask", "chacha_mask" (hex texts / numbers),
       "files": [{"path", "header_key" (hex, secured files), "area_keys" {"i": hex}}]}
Prints one line per file: "OK slot=S secured=F length=N areas=i:sha256,..." (the SHA-256 of each
area's plaintext data bytes) or "FAIL path: reason".

Built from published pieces only: the SHA-512 compression written here (checked against hashlib
first), Poly1305, AES and ChaCha20 from python3-cryptography, CRC-32/MPEG-2 from crcmod and
CRC-16/XMODEM from binascii.
"""
import binascii
import functools
import hashlib
import json
import operator
import os
import struct
import sys

import crcmod
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.poly1305 import Poly1305

crc32_mpeg = crcmod.predefined.mkCrcFun('crc-32-mpeg')
M64 = (1 << 64) - 1


# ---- SHA-512 compression -------------------------------------------------------------------
def primes(n):
    out, c = [], 2
    while len(out) < n:
        if all(c % p for p in out if p * p <= c):
            out.append(c)
        c += 1
    return out


def icbrt(x):
    lo, hi = 0, 1 << ((x.bit_length() + 2) // 3 + 1)
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if mid ** 3 <= x:
            lo = mid
        else:
            hi = mid - 1
    return lo


import math  # noqa: E402

P80 = primes(80)
K512 = [icbrt(p << 192) & M64 for p in P80]
H512 = [math.isqrt(p << 128) & M64 for p in P80[:8]]


def rotr(x, n):
    return ((x >> n) | (x << (64 - n))) & M64


def compress(state, block):
    w = list(struct.unpack('>16Q', block))
    for t in range(16, 80):
        s0 = rotr(w[t - 15], 1) ^ rotr(w[t - 15], 8) ^ (w[t - 15] >> 7)
        s1 = rotr(w[t - 2], 19) ^ rotr(w[t - 2], 61) ^ (w[t - 2] >> 6)
        w.append((w[t - 16] + s0 + w[t - 7] + s1) & M64)
    a, b, c, d, e, f, g, h = state
    for t in range(80):
        t1 = (h + (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + K512[t] + w[t]) & M64
        t2 = ((rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c))) & M64
        h, g, f, e, d, c, b, a = g, f, e, (d + t1) & M64, c, b, a, (t1 + t2) & M64
    return [(x + y) & M64 for x, y in zip(state, (a, b, c, d, e, f, g, h))]


def self_test():
    for msg in (b'', b'abc', bytes(range(256)) * 3, b'x' * 111, b'y' * 112):
        padded = msg + b'\x80' + b'\x00' * ((111 - len(msg)) % 128) + (8 * len(msg)).to_bytes(16, 'big')
        st = list(H512)
        for i in range(0, len(padded), 128):
            st = compress(st, padded[i:i + 128])
        if b''.join(x.to_bytes(8, 'big') for x in st) != hashlib.sha512(msg).digest():
            sys.exit('the SHA-512 compression disagrees with hashlib')


# ---- Checks --------------------------------------------------------------------------------
def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def ru512(n):
    return (n + 511) // 512 * 512


def crc16_double(b):
    low = binascii.crc_hqx(b, 0xAA55)
    return binascii.crc_hqx(low.to_bytes(2, 'little'), 0x55AA) << 16 | low


def sector_crc(sector):
    return crc32_mpeg(b''.join(sector[i:i + 4][::-1] for i in range(0, len(sector), 4)))


def tag_pair(key, serial, nonce, message):
    ka = bytes(nonce[i % 16] ^ key[i] ^ 0x5C for i in range(32))
    kb = bytes(nonce[i % 16] ^ key[i] ^ 0x36 for i in range(32))
    a = Poly1305.generate_tag(ka, bytes(d ^ 0x36 for d in serial) + message)
    b = Poly1305.generate_tag(kb, bytes(d ^ 0x5C for d in serial) + message + a)
    return a + b


def seal(h, key, serial, fill):
    nonce = h[1184:1200]
    pair = tag_pair(key, serial, nonce, h[1120:1536])
    b = key + serial + nonce + bytes([fill]) * 32 + h[1120:1536]
    st = list(H512)
    for pad in (0x36, 0x5C):
        bb = bytes(x ^ pad for x in b[:64]) + b[64:]
        for i in range(0, 512, 128):
            st = compress(st, bb[i:i + 128])
    hsh = b''.join(x.to_bytes(8, 'little') for x in st)
    return bytes(x ^ y for x, y in zip(pair, hsh[:32])) + hsh[32:]


def unwrap(d, ckey):
    if len(d) % 512 or not d:
        raise ValueError('container size')
    pieces, head = [], None
    for i in range(len(d) // 512):
        b = d[512 * i:512 * i + 512]
        if b[48:64] != b'ZelIspCFVxVxZi<\xc3' or binascii.crc_hqx(b[2:], 0) != int.from_bytes(b[0:2], 'little'):
            raise ValueError('container block %d' % i)
        x = functools.reduce(operator.xor, b[4:], 0)
        if b[3] != x or u32(b, 4) != i:
            raise ValueError('container block %d' % i)
        if head is None:
            head = b[2:3] + b[8:48]
        if b[2:3] + b[8:48] != head:
            raise ValueError('container header %d' % i)
        pieces.append(b[64:])
    payload = b''.join(pieces)
    tag = Poly1305.generate_tag(ckey, payload)
    if head[5:21] != tag or u32(head, 21) != crc32_mpeg(tag):
        raise ValueError('container tag')
    total = u32(head, 1)
    return payload[:total]


def decipher(data, key, serial, aes_mask, chacha_mask):
    ck = bytes(k ^ chacha_mask for k in key)
    ak = bytes(k ^ aes_mask for k in key)
    d = Cipher(algorithms.ChaCha20(ck, b'\x00' * 4 + serial[:12]), None).decryptor().update(data)
    return Cipher(algorithms.AES(ak), modes.ECB()).decryptor().update(d)


def check(plan, f):
    path = f['path']
    payload = unwrap(open(path, 'rb').read(), bytes.fromhex(plan['container_key']))
    rec, data = payload[:448], payload[448:]
    if u32(rec, 0) != 0x5A00:
        return 'record tag'
    if u32(rec, 4) != len(data) or u32(rec, 8) != crc32_mpeg(data):
        return 'record length or CRC'
    base = os.path.basename(path).encode()[-256:]
    if rec[48:304] != base + b'\x00' * (256 - len(base)):
        return 'record file name'
    if len(data) < 32768 or len(data) % 512 or u32(data, 1248) != len(data):
        return 'data length'
    h = data[:32768]
    if rec[32:48] != h[1232:1248]:
        return 'record serial copy'
    if any(x != 0xFF for i, x in enumerate(rec) if 12 <= i < 16 or 20 <= i < 32 or i >= 304):
        return 'record filler'
    if binascii.crc_hqx(h[1026:1536], 0) != int.from_bytes(h[1024:1026], 'little'):
        return 'header CRC'
    if binascii.crc_hqx(h[1536:2042], 0) != int.from_bytes(h[2042:2044], 'little') or h[2044:2048] != bytes(4):
        return 'name CRC'
    name = h[1536:2042].split(b'\x00')[0]
    if h[1536 + len(name):2042] != bytes(2042 - 1536 - len(name)):
        return 'name padding'
    if h[1026:1056] != plan['project_tag'].encode()[:30]:
        return 'project tag'
    slot, secured = u32(h, 1224), u32(h, 1228)
    if slot > 999 or secured not in (0, 1):
        return 'slot or secured flag'
    if secured == 0:
        key, serial = bytes.fromhex(plan['public_key']), bytes.fromhex(plan['public_serial'])
        if h[1152:1200] != bytes.fromhex(plan['public_nonce']) * 3 or h[1232:1248] != b'\xff' * 16:
            return 'public key fields'
        if not os.path.basename(path).startswith(name.decode('latin-1')[:3]) or name.decode('latin-1')[:3] != '%03d' % slot:
            return 'stored name and slot'
    else:
        key, serial = bytes.fromhex(f['header_key']), h[1232:1248]
        if serial[0] != 0x98 or serial[15] != 0x98:
            return 'serial block'
    if h[1120:1152] != tag_pair(key, serial, h[1184:1200], h[1152:1536] + b''.join(h[512 * s:512 * s + 512] for s in range(63, 2, -1)) + h[1152:1536]):
        return 'sectors tag pair'
    if h[1056:1120] != seal(h, key, serial, plan['seal_fill']):
        return 'seal'
    p, areas = 32768, []
    for i in range(48):
        r = h[2048 + 128 * i:2048 + 128 * i + 128]
        if r == b'\xff' * 128:
            continue
        if i > 32:
            return 'record %d beyond the App' % i
        if u32(r, 124) != crc16_double(r[:124]) or r[116:124] != b'\xff' * 8:
            return 'record %d check' % i
        lead = u32(r, 112)
        if lead != 0xFFFFFFFF:
            if lead == 0 or lead % 1024:
                return 'record %d lead length' % i
            p += lead
        length = u32(r, 92)
        n = ru512(length)
        table = ru512(4 * (n // 512))
        if u32(r, 96) != n + table or u32(r, 100) * 512 != p or u32(r, 104) != u32(r, 100) + n // 512:
            return 'record %d sectors' % i
        if u32(r, 108) != secured:
            return 'record %d flags' % i
        if i == 32:
            if r[32:64] != b'ZelAppSegmentV00' + b'\xff' * 16 or u32(r, 80) != 0x6699AAAA or u32(r, 84) != 0x55AA0000:
                return 'App record'
        elif secured == 0 and r[64:80] != bytes.fromhex(plan['public_nonce']):
            return 'record %d nonce' % i
        plain = data[p:p + n]
        if len(plain) != n:
            return 'record %d past the end' % i
        if secured:
            plain = decipher(plain, bytes.fromhex(f['area_keys'][str(i)]), serial, plan['aes_mask'], plan['chacha_mask'])
        if plain[length:] != b'\xff' * (n - length):
            return 'record %d data padding' % i
        if r[0:32] != tag_pair(key, serial, r[64:80], plain):
            return 'record %d tag pair' % i
        t = data[p + n:p + n + table]
        for j in range(n // 512):
            if u32(t, 4 * j) != sector_crc(plain[512 * j:512 * j + 512]):
                return 'record %d sector %d CRC' % (i, j)
        if t[4 * (n // 512):] != b'\xff' * (table - 4 * (n // 512)):
            return 'record %d table padding' % i
        areas.append('%d:%s' % (i, hashlib.sha256(plain[:length]).hexdigest()))
        p += n + table
    if p != len(data):
        return 'areas end at %d of %d' % (p, len(data))
    return None, 'OK slot=%d secured=%d length=%d areas=%s' % (slot, secured, len(data), ','.join(areas))


def main():
    self_test()
    plan = json.load(open(sys.argv[1]))
    for f in plan['files']:
        try:
            r = check(plan, f)
        except Exception as e:  # a damaged file
            r = repr(e)
        print(r[1] if isinstance(r, tuple) else 'FAIL %s: %s' % (f['path'], r))


main()
