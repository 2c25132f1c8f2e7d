// An independent container-file checker in Python: CRC-16/XMODEM (binascii.crc_hqx), the XOR
// byte, the signature, block numbers, equal headers, the padding, the Poly1305 payload tag
// (python3-cryptography) under the first 32 bytes of the device key text and the CRC-32/MPEG-2
// of the tag (crcmod). It unwraps each file into its total length, name tail and payload.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/crypto_test_util.h"
#include "security/securityservices.h"
#include "security_test_util.h"

namespace zeltest {

inline const char kContainerChecker[] = R"(
import sys, binascii, crcmod
from cryptography.hazmat.primitives.poly1305 import Poly1305
crc32 = crcmod.predefined.mkCrcFun('crc-32-mpeg')
key = bytes.fromhex(sys.argv[1])
def check(d):
    if len(d) % 512 or not d: return 'size'
    n = len(d) // 512
    payload, head = b'', None
    for i in range(n):
        b = d[512 * i:512 * i + 512]
        if b[48:64] != b'ZelIspCFVxVxZi<\xc3': return 'signature'
        x = 0
        for c in b[4:]: x ^= c
        if b[3] != x: return 'xor'
        if int.from_bytes(b[0:2], 'little') != binascii.crc_hqx(b[2:], 0): return 'crc16'
        if int.from_bytes(b[4:8], 'little') != i: return 'number'
        h = b[2:3] + b[8:48]
        if head is None: head = h
        if h != head: return 'header'
        payload += b[64:]
    total = int.from_bytes(head[1:5], 'little')
    if (total + 447) // 448 != n: return 'count'
    tag = Poly1305.generate_tag(key, payload)
    if head[5:21] != tag: return 'tag'
    if int.from_bytes(head[21:25], 'little') != crc32(tag): return 'tagcrc'
    if payload[total:] != b'\xff' * (len(payload) - total): return 'padding'
    return '%d %s %s' % (total, head[25:41].hex(), payload[:total].hex())
for path in sys.argv[2:]:
    print(check(open(path, 'rb').read()))
)";

struct Unwrapped {
  std::string error;  // empty when the file checks
  uint32_t total = 0;
  Bytes nameTail, payload;
};

// The first 32 bytes of the device key text, as hex.
inline std::string ContainerKeyHex() {
  const std::string_view text = zel::DeviceKeyText();
  return ToHex(reinterpret_cast<const uint8_t*>(text.data()), 32);
}

inline std::vector<Unwrapped> CheckContainers(const std::filesystem::path& dir,
                                              const std::vector<std::string>& paths) {
  std::string args = ContainerKeyHex();
  for (const std::string& p : paths) args += " '" + p + "'";
  std::istringstream out(RunPython(dir, kContainerChecker, args));
  std::vector<Unwrapped> result;
  std::string line;
  while (std::getline(out, line)) {
    Unwrapped u;
    std::istringstream fields(line);
    std::string total, tail, payload;
    fields >> total >> tail >> payload;
    if (tail.empty() || total.find_first_not_of("0123456789") != std::string::npos) {
      u.error = line;
    } else {
      u.total = static_cast<uint32_t>(std::stoul(total));
      u.nameTail = FromHex(tail);
      u.payload = FromHex(payload);
    }
    result.push_back(u);
  }
  return result;
}

inline Unwrapped CheckContainer(const std::filesystem::path& dir, const std::string& path) {
  std::vector<Unwrapped> u = CheckContainers(dir, {path});
  if (u.size() != 1) {
    Unwrapped bad;
    bad.error = "the checker printed " + std::to_string(u.size()) + " lines";
    return bad;
  }
  return u[0];
}

}  // namespace zeltest
