#include "platform/TextFold.h"

#include <cstdint>
#include <vector>

#include "platform/CodePage.h"

namespace platform {

namespace {

// Decodes one UTF-8 sequence at text[i]; an invalid byte stands for itself
// (as a value above the Unicode range, so it never equals a real letter).
char32_t DecodeAt(std::string_view text, size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > text.size()) {
    ++i;
    return 0x110000u + b0;
  }
  char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0x110000u + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

char32_t FoldChar(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;  // А..Я
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;  // Ѐ..Џ, Ё among them
  return c;
}

void Encode(char32_t cp, std::string& out) {
  if (cp >= 0x110000u)
    out += static_cast<char>(cp - 0x110000u);  // a byte that was no UTF-8, as it came
  else
    AppendUtf8(out, cp);
}

std::u32string FoldedChars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += FoldChar(DecodeAt(text, i));
  return out;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    return out;
  }
  for (size_t i = 0; i < text.size();) Encode(FoldChar(DecodeAt(text, i)), out);
  return out;
}

bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }

int CompareText(std::string_view a, std::string_view b) {
  const std::string fa = FoldCase(a), fb = FoldCase(b);
  return fa.compare(fb);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (name.empty() || name == "." || name == "..") return false;
  const std::u32string n = FoldedChars(name), m = FoldedChars(mask);
  // Greedy matching with one backtrack point for the last "*" seen.
  size_t ni = 0, mi = 0, starM = std::u32string::npos, starN = 0;
  while (ni < n.size()) {
    // A "*" is a wildcard before anything else, also facing a "*" in the name.
    if (mi < m.size() && m[mi] == U'*') {
      starM = mi++;
      starN = ni;
    } else if (mi < m.size() && (m[mi] == U'?' || m[mi] == n[ni])) {
      ++ni;
      ++mi;
    } else if (starM != std::u32string::npos) {
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == U'*') ++mi;
  return mi == m.size();
}

}  // namespace platform
