#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <mutex>

namespace platform {

namespace {

// One pass of iconv over the whole text; an unconvertible or invalid input
// sequence is replaced by '?' and conversion resumes after one input byte
// (after the whole UTF-8 sequence when the source is UTF-8).
std::string Convert(const std::string& text, const std::string& from, const std::string& to) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string result;
  result.reserve(text.size() + text.size() / 4 + 16);
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  const bool fromUtf8 = from == "UTF-8";
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
    result.append(buffer, out - buffer);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: skip the offending input and put a '?' in its place.
    size_t skip = 1;
    if (fromUtf8) {
      unsigned char lead = static_cast<unsigned char>(*in);
      size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      // Only skip continuation bytes that are really there.
      while (skip < length && skip < inLeft &&
             (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
        ++skip;
    }
    result += '?';
    in += skip;
    inLeft -= skip;
  }
  char* out = buffer;
  size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &out, &outLeft);
  result.append(buffer, out - buffer);
  iconv_close(cd);
  return result;
}

}  // namespace

std::string SystemAnsiCodePage() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Take the character set from the environment's locale for LC_CTYPE only.
    std::setlocale(LC_CTYPE, "");
  });
  const char* codeset = nl_langinfo(CODESET);
  return codeset && *codeset ? codeset : "ANSI_X3.4-1968";
}

std::string Utf8ToCodePage(const std::string& text, const std::string& codePage) {
  return Convert(text, "UTF-8", codePage);
}

std::string CodePageToUtf8(const std::string& text, const std::string& codePage) {
  return Convert(text, codePage, "UTF-8");
}

std::string Utf8ToAnsi(const std::string& text) {
  return Utf8ToCodePage(text, SystemAnsiCodePage());
}

std::string AnsiToUtf8(const std::string& text) {
  return CodePageToUtf8(text, SystemAnsiCodePage());
}

}  // namespace platform
