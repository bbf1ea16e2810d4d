#include "outside/appserver/AppServerNames.h"

#include <algorithm>
#include <vector>

namespace {

// A byte that starts no valid UTF-8 sequence, kept as a value no letter has.
constexpr char32_t kRawByte = 0x110000;

// The characters of the text, capitals folded; each invalid byte one item.
std::u32string FoldedChars(std::string_view AText) {
  std::u32string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    const auto lead = static_cast<unsigned char>(AText[i]);
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = length > 0 && i + length <= AText.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(AText[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      out += kRawByte + lead;
      ++i;
      continue;
    }
    if (c >= U'A' && c <= U'Z')
      c += 0x20;
    else if (c >= 0x0410 && c <= 0x042F)  // А..Я
      c += 0x20;
    else if (c >= 0x0400 && c <= 0x040F)  // Ѐ..Џ, Ё among them
      c += 0x50;
    out += c;
    i += length;
  }
  return out;
}

void AppendUtf8(char32_t AChar, std::string& AOut) {
  if (AChar >= kRawByte) {
    AOut += static_cast<char>(AChar - kRawByte);
  } else if (AChar < 0x80) {
    AOut += static_cast<char>(AChar);
  } else if (AChar < 0x800) {
    AOut += static_cast<char>(0xC0 | (AChar >> 6));
    AOut += static_cast<char>(0x80 | (AChar & 0x3F));
  } else if (AChar < 0x10000) {
    AOut += static_cast<char>(0xE0 | (AChar >> 12));
    AOut += static_cast<char>(0x80 | ((AChar >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (AChar & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (AChar >> 18));
    AOut += static_cast<char>(0x80 | ((AChar >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((AChar >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (AChar & 0x3F));
  }
}

}  // namespace

std::string FoldName(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (char32_t c : FoldedChars(AText)) AppendUtf8(c, out);
  return out;
}

bool SameName(std::string_view A, std::string_view B) { return FoldName(A) == FoldName(B); }

bool MatchesMask(std::string_view AName, std::string_view AMask) {
  if (AName.empty() || AName == "." || AName == "..") return false;
  const std::u32string name = FoldedChars(AName), mask = FoldedChars(AMask);
  // Which prefixes of the name the mask's prefix read so far can match.
  std::vector<bool> reach(name.size() + 1, false), next(name.size() + 1);
  reach[0] = true;
  for (char32_t m : mask) {
    std::fill(next.begin(), next.end(), false);
    for (size_t n = 0; n <= name.size(); ++n) {
      if (!reach[n]) continue;
      if (m == U'*') {
        std::fill(next.begin() + static_cast<long>(n), next.end(), true);
        break;
      }
      if (n < name.size() && (m == U'?' || m == name[n])) next[n + 1] = true;
    }
    reach.swap(next);
  }
  return reach[name.size()];
}

std::string FoldedWireName(const std::string& AName) {
  std::string name = AName;
  std::replace(name.begin(), name.end(), '/', '\\');
  const size_t start = name.find_first_not_of('\\');
  return FoldName(start == std::string::npos ? std::string() : name.substr(start));
}
