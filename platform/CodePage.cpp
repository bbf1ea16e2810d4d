#include "platform/CodePage.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <mutex>

#include "platform/Exceptions.h"

namespace platform {

namespace {

// One pass of iconv over the whole text; an unconvertible or invalid input
// sequence is replaced by '?' and conversion resumes after one input byte
// (after the whole UTF-8 sequence when the source is UTF-8).
std::string Convert(const std::string& text, const std::string& from, const std::string& to) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // iconv_open's documented failure value.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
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

// Length of the well-formed UTF-8 sequence at p (as iconv accepts them: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return length;
}

// UTF-8 to UTF-8 without iconv: well-formed text is copied as it is, and what
// is not becomes '?' exactly as Convert would make it.
std::string SanitizeUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  std::string result;
  result.reserve(n);
  size_t i = 0;
  while (i < n) {
    size_t length = Utf8SequenceLength(p + i, n - i);
    if (length > 0) {
      result.append(text, i, length);
      i += length;
      continue;
    }
    // Skip the lead byte and the continuation bytes that follow it.
    size_t expected = p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : p[i] >= 0xC0 ? 2 : 1;
    size_t skip = 1;
    while (skip < expected && i + skip < n && (p[i + skip] & 0xC0) == 0x80) ++skip;
    result += '?';
    i += skip;
  }
  return result;
}

// Whether iconv converts between UTF-8 and the character set.
bool IsKnownCodePage(const std::string& name) {
  iconv_t cd = iconv_open(name.c_str(), "UTF-8");
  // iconv_open's documented failure value.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// A locale whose character set could be a Windows ANSI code page: one byte
// per character, and more than plain ASCII (the "C" locale's).
bool LocaleIsSingleByte(const std::string& codeset) {
  return MB_CUR_MAX == 1 && codeset != "ANSI_X3.4-1968" && codeset != "ASCII";
}

// SystemAnsiCodePage, when iconv knows it: text for a peer is never sent
// in the wrong code page.
std::string KnownAnsiCodePage() {
  std::string name = SystemAnsiCodePage();
  if (!IsKnownCodePage(name))
    throw Exception("The code page \"" + name + "\" named by " + kAnsiCodePageVariable +
                    " is unknown");
  return name;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string LocaleCodePage() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Take the character set from the environment's locale for LC_CTYPE only.
    std::setlocale(LC_CTYPE, "");
  });
  const char* codeset = nl_langinfo(CODESET);
  return codeset && *codeset ? codeset : "ANSI_X3.4-1968";
}

std::string SystemAnsiCodePage() {
  const char* setting = std::getenv(kAnsiCodePageVariable);
  if (setting && *setting) {
    const std::string name = setting;
    return name.find_first_not_of("0123456789") == std::string::npos ? "CP" + name : name;
  }
  const std::string locale = LocaleCodePage();
  return LocaleIsSingleByte(locale) ? locale : kDefaultAnsiCodePage;
}

std::string Utf8ToCodePage(const std::string& text, const std::string& codePage) {
  // The usual case on Linux, and on every boot log line: no converter needed.
  if (codePage == "UTF-8") return SanitizeUtf8(text);
  return Convert(text, "UTF-8", codePage);
}

std::string CodePageToUtf8(const std::string& text, const std::string& codePage) {
  return Convert(text, codePage, "UTF-8");
}

std::string Utf8ToAnsi(const std::string& text) {
  return Utf8ToCodePage(text, KnownAnsiCodePage());
}

std::string AnsiToUtf8(const std::string& text) {
  return CodePageToUtf8(text, KnownAnsiCodePage());
}

std::string Utf8ToLocale(const std::string& text) { return Utf8ToCodePage(text, LocaleCodePage()); }

bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, length; i < text.size(); i += length)
    if ((length = Utf8SequenceLength(p + i, text.size() - i)) == 0) return false;
  return true;
}

std::string DecodeText(const std::string& bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  if (bytes.compare(0, 2, "\xFF\xFE") == 0) return CodePageToUtf8(bytes.substr(2), "UTF-16LE");
  if (bytes.compare(0, 2, "\xFE\xFF") == 0) return CodePageToUtf8(bytes.substr(2), "UTF-16BE");
  if (!LocaleIsSingleByte(LocaleCodePage()) && IsUtf8(bytes)) return bytes;
  return AnsiToUtf8(bytes);
}

}  // namespace platform
