#include "platform/CommandLine.h"

namespace platform {

namespace {

bool NeedsQuotes(const std::string& item) {
  if (item.empty()) return true;
  for (unsigned char c : item) {
    if (c <= ' ' || c == '"' || c == 0x7F) return true;
  }
  return false;
}

bool IsSeparator(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string JoinParamsText(const std::vector<std::string>& items) {
  std::string result;
  bool first = true;
  for (const std::string& item : items) {
    if (!first) result += ' ';
    first = false;
    if (!NeedsQuotes(item)) {
      result += item;
      continue;
    }
    result += '"';
    for (char c : item) {
      if (c == '"') result += '"';
      result += c;
    }
    result += '"';
  }
  return result;
}

std::vector<std::string> SplitParamsText(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && IsSeparator(text[i])) ++i;
    if (i >= n) break;
    std::string item;
    bool quoted = false;
    while (i < n && (quoted || !IsSeparator(text[i]))) {
      char c = text[i];
      if (c == '"') {
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          item += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      item += c;
      ++i;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace platform
