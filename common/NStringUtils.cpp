/*
 * Trims, splits, shortens and re-cases UTF-8 text, working on bytes throughout except where
 * UpperCase goes through QString. Trimming and list splitting share one test for blanks, so both
 * treat control characters like spaces. The functions keep no state between calls.
 */
#include "common/NStringUtils.h"

#include <QString>

namespace {

constexpr size_t kShortTextLength = 100;

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
// would count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

void AppendText(std::string& text, const std::string& addition) { text += addition; }

void AppendWithSeparator(std::string& text, const std::string& addition,
                         const std::string& separator) {
  if (addition.empty()) return;
  if (!text.empty()) text += separator;
  text += addition;
}

void SplitAtChar(const std::string& text, std::string& right, char separator, std::string& left) {
  const size_t pos = text.find(separator);
  if (pos == std::string::npos) {
    left = text;
    right.clear();
    return;
  }
  // left is written before right is cut from text, so text and left must not be the same string.
  // "a = b=c" split at '=' gives "a" and "b=c".
  left = Trim(text.substr(0, pos));
  right = Trim(text.substr(pos + 1));
}

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  // For a text of blanks alone first has reached last, and the result is empty.
  return text.substr(first, last - first);
}

std::string ShortenText(const std::string& text) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte but a UTF-8 continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == kShortTextLength) {
      return text.substr(0, i);
    }
  }
  return text;
}

std::string NormalizeLineBreaks(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The test looks at the source, not at result: in "a\n\nb" the second line feed follows a line
    // feed, so it gets its own carriage return.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
}

std::string AddTrailingBackslash(const std::string& text) {
  if (text.empty() || text.back() == '\\') return text;
  return text + '\\';
}

std::vector<std::string> SplitPathList(const std::string& text) {
  std::vector<std::string> entries;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ';' || IsBlank(text[i]))) ++i;
    if (i >= text.size()) break;
    std::string entry;
    // A quote opens a quoted part only at the start of an entry. Text straight after the closing
    // quote joins the same entry, and a missing closing quote lets the entry run to the end of the
    // text.
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          entry += '"';
          ++i;
        } else if (text[i] == '"') {
          ++i;
          break;
        } else {
          entry += text[i];
        }
      }
    }
    while (i < text.size() && text[i] != ';' && !IsBlank(text[i])) entry += text[i++];
    // A pair of quotes with nothing inside ends up here as an empty entry and is dropped.
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

std::string UpperCase(const std::string& text) {
  // The byte length may change, as some letters have capitals of another UTF-8 length.
  return QString::fromStdString(text).toUpper().toStdString();
}

std::string UpperCaseAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}
