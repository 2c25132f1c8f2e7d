// ASCII case helpers. Only the letters A..Z and a..z change; every other byte
// (GBK lead and trail bytes among them) is left as it is, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace zel {

inline char AsciiToLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
inline char AsciiToUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The text with its ASCII letters lowered (raised).
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

// True when a and b differ at most in the case of ASCII letters.
bool EqualNoCaseAscii(std::string_view a, std::string_view b);

}  // namespace zel
