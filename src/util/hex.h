// Hexadecimal digits: the one table every hex text of the program is read and
// written with (received bytes, profile values, code files, bootloader texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zel {

// Upper-case hex digit of the low 4 bits.
inline char NibbleToHex(uint32_t v) { return "0123456789ABCDEF"[v & 0xF]; }

// Value 0..15 of a hex digit of either case; -1 for every other character.
int HexDigitValue(char c);

// The byte of the two digits hi and lo; -1 when either is not a hex digit.
inline int HexPairValue(char hi, char lo) {
  const int h = HexDigitValue(hi);
  const int l = HexDigitValue(lo);
  return (h | l) < 0 ? -1 : (h << 4) | l;
}

// Appends the two upper-case digits of b.
inline void AppendHexByte(std::string& out, uint8_t b) {
  out.push_back(NibbleToHex(b >> 4));
  out.push_back(NibbleToHex(b));
}

// The low `digits` nibbles of v, most significant first, upper case.
std::string HexWord(uint32_t v, int digits = 8);

// Two upper-case digits for each of the n bytes, in order.
std::string EncodeHex(const uint8_t* bytes, size_t n);

// Decodes text of exactly 2 n hex digits (either case) into out[0..n). False,
// with out unchanged, when the length differs or a character is not a digit.
bool DecodeHex(std::string_view text, uint8_t* out, size_t n);

}  // namespace zel
