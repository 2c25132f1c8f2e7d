/*
 * Copies text with ASCII letters lowered or raised, and compares two texts ignoring letter case,
 * byte by byte through the inline helpers.
 */
#include "util/ascii.h"

namespace zel {

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  // Equal length lets the loop index b safely.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  return true;
}

}  // namespace zel
