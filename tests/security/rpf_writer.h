// An independent writer of the earlier programmer's project files, in Python: RSA-OAEP with
// SHA-1 and PKCS#1 v1.5 signatures with SHA-1 (python3-cryptography), AES-256-ECB, and the raw
// SHA-1 block chain in pure Python (checked against hashlib before use). Beside out it writes
// out + ".plain": what the reader leaves in its body buffer, so tests compare whole bodies.
//
// Options (a JSON file): pub, priv (hex DER), plain (file of the body's plaintext), out; key
// (file key, hex); key_text (the encrypted file-key text instead of the key's hex); digest
// (stored check digest, hex); flip_cipher (a ciphertext byte changed before signing);
// flip_body (changed after signing); sig_pad (blanks in front of the signature text);
// byte6368; extra (bytes appended to the file).
#pragma once
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/crypto_test_util.h"
#include "device/deviceprofile.h"
#include "rsa/openssl_fixtures.h"
#include "security_test_util.h"
#include "util/byteorder.h"

namespace zeltest {

inline const char kRpfWriter[] = R"(
import sys, json, struct, hashlib
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

M = 0xFFFFFFFF
H0 = (0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0)
def rol(x, n): return ((x << n) | (x >> (32 - n))) & M
def compress(h, blk):
    w = list(struct.unpack('>16I', blk))
    for t in range(16, 80): w.append(rol(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1))
    a, b, c, d, e = h
    for t in range(80):
        if t < 20: f, k = (b & c) | (~b & d), 0x5A827999
        elif t < 40: f, k = b ^ c ^ d, 0x6ED9EBA1
        elif t < 60: f, k = (b & c) | (b & d) | (c & d), 0x8F1BBCDC
        else: f, k = b ^ c ^ d, 0xCA62C1D6
        a, b, c, d, e = (rol(a, 5) + f + e + k + w[t]) & M, a, rol(b, 30), c, d
    return tuple((x + y) & M for x, y in zip(h, (a, b, c, d, e)))
def le(h): return b''.join(struct.pack('<I', x) for x in h)
def chain(data):
    data = data + bytes(-len(data) % 64)
    h = H0
    for i in range(0, len(data), 64): h = compress(h, data[i:i+64])
    return le(h)
# The block chain with FIPS padding is SHA-1: check it against hashlib first.
for m in (b'', b'abc', bytes(range(256)) * 3):
    p = m + b'\x80' + bytes(-(len(m) + 9) % 64) + struct.pack('>Q', 8 * len(m))
    h = H0
    for i in range(0, len(p), 64): h = compress(h, p[i:i+64])
    assert b''.join(struct.pack('>I', x) for x in h) == hashlib.sha1(m).digest(), 'sha1'
def keyed(key, msg):
    k = bytes(x ^ 0x36 for x in key)
    inner = le(compress(compress(H0, k), msg))
    msg = inner + msg[20:]
    k = bytes(x ^ 0x5C for x in key)
    return le(compress(compress(H0, k), msg))

def write(opt):
    pub = serialization.load_der_public_key(bytes.fromhex(opt['pub']))
    priv = serialization.load_der_private_key(bytes.fromhex(opt['priv']), None)
    plain = open(opt['plain'], 'rb').read()
    B = len(plain)
    key = bytes.fromhex(opt.get('key', '00112233445566778899AABBCCDDEEFF0123456789ABCDEFFEDCBA9876543210'))
    aes = Cipher(algorithms.AES(key), modes.ECB())
    head = bytearray((i * 7 + 3) & 0xFF or 1 for i in range(6400))
    head[2148:2152] = struct.pack('<I', B)
    head[2196:2240] = bytes((i * 13 + 5) & 0xFF for i in range(44))

    def masks(n, s):
        h = H0
        s = bytearray(s)
        for i in range(n):
            yield bytes(s[:16])
            h = compress(h, bytes(s))
            s[i % 16:i % 16 + 20] = le(h)

    def seed():
        s = keyed(key + bytes(32), bytes(head[2208:2240]) + bytes(head[2176:2208]))
        return s[:20] + bytes(head[2228:2240]) + bytes(32)

    # The check digest enters the seed, so only bodies of whole 16-byte blocks can carry a matching
    # digest: the reader decrypts a last partial block from the ciphertext bytes and zeros, and what
    # that gives depends on the masks, hence on the digest itself.
    n = (B + 15) // 16
    padded = plain + bytes(16 * n - B)
    head[2176:2196] = chain(plain)
    S = seed()
    enc = aes.encryptor()
    ct = bytearray()
    for i, m in enumerate(masks(n, S)):
        c = enc.update(padded[16 * i:16 * i + 16])
        ct += bytes(x ^ y for x, y in zip(c, m))
    ct = ct[:B]
    if 'flip_cipher' in opt: ct[opt['flip_cipher']] ^= 0x01
    # What the reader decrypts: the ciphertext, zeros behind it, the masks removed, AES.
    buf = ct + bytes(16 * n - B)
    dec = aes.decryptor()
    out = bytearray()
    for i, m in enumerate(masks(n, S)):
        out += dec.update(bytes(x ^ y for x, y in zip(buf[16 * i:16 * i + 16], m)))
    if 'digest' in opt: head[2176:2196] = bytes.fromhex(opt['digest'])
    signed = chain(bytes(ct)).hex().upper().encode()
    sig = priv.sign(signed, padding.PKCS1v15(), hashes.SHA1()).hex().upper().encode()
    sig = b' ' * opt.get('sig_pad', 0) + sig
    if 'flip_body' in opt: ct[opt['flip_body']] ^= 0x01
    ktext = opt.get('key_text', key.hex().upper()).encode()
    oaep = padding.OAEP(mgf=padding.MGF1(hashes.SHA1()), algorithm=hashes.SHA1(), label=None)
    kct = pub.encrypt(ktext, oaep).hex().upper().encode()
    head[2240:2240 + len(kct) + 1] = kct + b'\0'
    head[4320:4320 + len(sig) + 1] = sig + b'\0'
    head[6368] = opt.get('byte6368', 0)
    open(opt['out'], 'wb').write(bytes(head) + bytes(ct) + bytes(opt.get('extra', 0)))
    open(opt['out'] + '.plain', 'wb').write(bytes(out[:B]))

for a in sys.argv[1:]:
    write(json.load(open(a)))
    print('ok')
)";

// One file to write: its name in the folder, its plaintext body and further options as JSON
// members ("\"key_text\": \"AB\"").
struct RpfPlan {
  std::string name;
  Bytes plain;
  std::string json;
};

// Writes the files in one run of the writer; returns their paths. The reader's expected body
// of each is in path + ".plain".
inline std::vector<std::string> WriteRpfs(const std::filesystem::path& dir,
                                          const std::vector<RpfPlan>& plans) {
  std::vector<std::string> paths;
  std::string args;
  for (const RpfPlan& s : plans) {
    const std::filesystem::path out = dir / s.name;
    const std::string plainPath = out.string() + ".in";
    std::ofstream(plainPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.plain.data()), static_cast<std::streamsize>(s.plain.size()));
    const std::string opt = out.string() + ".json";
    std::ofstream(opt) << "{\"pub\": \"" << rsafx::kPub4096 << "\", \"priv\": \"" << rsafx::kPriv4096
                       << "\", \"plain\": \"" << plainPath << "\", \"out\": \"" << out.string() << "\""
                       << (s.json.empty() ? "" : ", ") << s.json << "}";
    args += " '" + opt + "'";
    paths.push_back(out.string());
  }
  std::string expected;
  for (size_t i = 0; i < plans.size(); ++i) expected += "ok\n";
  EXPECT_EQ(RunPython(dir, kRpfWriter, args), expected);
  for (const std::string& p : paths) {
    std::filesystem::remove(p + ".in");
    std::filesystem::remove(p + ".json");
  }
  return paths;
}

// A project body: the 12288-byte project header (kind word, start address 0x08004000, data
// length d, slot and the project text "ProjText") and d data bytes of a pattern.
inline Bytes RpfProject(int32_t slot, uint32_t d, uint32_t kind = 0) {
  Bytes p(12288 + d);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 11 + (i >> 9) + 1);
  zel::PutLE32(p.data() + 12, kind);
  zel::PutLE32(p.data() + 16, 0x08004000);
  zel::PutLE32(p.data() + 20, d);
  zel::PutLE32(p.data() + 28, static_cast<uint32_t>(slot));
  std::memcpy(p.data() + 144, "ProjText\0garbage", 16);
  return p;
}

inline std::string WriteRpf(const std::filesystem::path& dir, const std::string& name, const Bytes& plain,
                            const std::string& json = "") {
  return WriteRpfs(dir, {{name, plain, json}})[0];
}

// Key texts as they come in settings: blanks at the start, inside and at the end.
inline std::string WithBlanks(const std::string& hex) {
  std::string s = "  ";
  for (size_t i = 0; i < hex.size(); i += 100) s += hex.substr(i, 100) + "   ";
  return s;
}

// Makes the test keys the active profile's project-file keys (or clears them).
inline void SetRpfKeys(bool configured = true) {
  zel::DeviceProfile p = zel::ActiveDeviceProfile();
  p.rpfPublicKey = configured ? WithBlanks(rsafx::kPub4096) : "";
  p.rpfPrivateKey = configured ? WithBlanks(rsafx::kPriv4096) : "";
  zel::SetActiveDeviceProfile(p);
}

}  // namespace zeltest
