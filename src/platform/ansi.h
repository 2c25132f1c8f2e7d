// The program's one converter for 8-bit "ANSI" texts: GBK (code page 936).
// Received bytes, App texts, key texts and file names inside records go through it.
#pragma once
#include <string>
#include <string_view>

namespace zel {

// GBK bytes to UTF-8. Bytes that are not valid GBK become U+FFFD.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to GBK bytes. Characters GBK cannot hold become '?'.
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace zel
