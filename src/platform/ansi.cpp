#include "platform/ansi.h"

#include <iconv.h>

#include <cerrno>

namespace zel {
namespace {

// One iconv descriptor per direction and thread; iconv_open is not cheap.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts in; on an invalid or unconvertible sequence, appends the replacement and skips
  // `skip` input bytes (1 for GBK input; one whole UTF-8 character for UTF-8 input).
  std::string Run(std::string_view in, std::string_view replacement, bool inputIsUtf8) {
    std::string out;
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof buf;
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence at the end): replace and skip.
      out.append(replacement);
      size_t skip = 1;
      if (inputIsUtf8) {
        unsigned char c = static_cast<unsigned char>(*src);
        skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (skip > srcLeft) skip = srcLeft;
      }
      src += skip;
      srcLeft -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  thread_local Converter conv("UTF-8", "GBK");
  return conv.Run(ansi, "\xEF\xBF\xBD", false);
}

std::string Utf8ToAnsi(std::string_view utf8) {
  thread_local Converter conv("GBK", "UTF-8");
  return conv.Run(utf8, "?", true);
}

}  // namespace zel
