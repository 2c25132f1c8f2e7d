/*
 * Reads and writes hex text through one digit table built at compile time; HexDigitValue looks
 * characters up in it, and the encoders build text from the header's NibbleToHex and
 * AppendHexByte.
 */
#include "util/hex.h"

namespace zel {
namespace {

// Digit values by character; -1 for every other character.
struct HexTable {
  int8_t v[256];
  constexpr HexTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = -1;
    for (int i = 0; i < 10; ++i) v['0' + i] = int8_t(i);
    for (int i = 0; i < 6; ++i) {
      v['A' + i] = int8_t(10 + i);
      v['a' + i] = int8_t(10 + i);
    }
  }
};
constexpr HexTable kHexTable;

}  // namespace

// The char is cast to uint8_t first, so a byte above 0x7F, negative where char is signed, still
// indexes 0..255.
int HexDigitValue(char c) { return kHexTable.v[uint8_t(c)]; }

std::string HexWord(uint32_t v, int digits) {
  std::string s;
  // NibbleToHex keeps only the low four bits of each shift: v 0x1234A with digits 4 shifts by 12,
  // 8, 4, 0 and gives "234A".
  for (int i = digits - 1; i >= 0; --i) s.push_back(NibbleToHex(v >> (4 * i)));
  return s;
}

std::string EncodeHex(const uint8_t* bytes, size_t n) {
  std::string s;
  s.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) AppendHexByte(s, bytes[i]);
  return s;
}

bool DecodeHex(std::string_view text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  // Every character is checked before any byte is written, so a bad last digit leaves out
  // unchanged.
  for (char c : text)
    if (HexDigitValue(c) < 0) return false;
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(HexPairValue(text[2 * i], text[2 * i + 1]));
  return true;
}

}  // namespace zel
