/*
 * Reads and writes lists of items in one line of text, separated by commas or blanks, with quotes
 * around items that contain such characters. JoinCommaText quotes so that SplitCommaText gets the
 * same items back. The parameter lookups split the text anew on each call and search its
 * NAME=value items.
 */
#include "outside/clientfw/ParamText.h"

namespace {

// The test for above zero keeps UTF-8 bytes, negative where char is signed, from counting as
// blanks.
bool IsBlank(char c) { return c > 0 && c <= ' '; }

// The quoted item starting at APos (on the opening quote), up to the closing
// quote; a doubled quote stands for one.
std::string QuotedItem(const std::string& AText, size_t& APos) {
  std::string item;
  ++APos;
  // Without a closing quote the item runs to the end of the text.
  while (APos < AText.size()) {
    if (AText[APos] == '"') {
      if (APos + 1 < AText.size() && AText[APos + 1] == '"') {
        item += '"';
        APos += 2;
        continue;
      }
      ++APos;
      break;
    }
    item += AText[APos++];
  }
  return item;
}

void SkipBlanks(const std::string& AText, size_t& APos) {
  while (APos < AText.size() && IsBlank(AText[APos])) ++APos;
}

}  // namespace

std::vector<std::string> SplitCommaText(const std::string& AText) {
  std::vector<std::string> items;
  size_t pos = 0;
  SkipBlanks(AText, pos);
  while (pos < AText.size()) {
    if (AText[pos] == '"') {
      items.push_back(QuotedItem(AText, pos));
    } else {
      // Blanks end an unquoted item just as commas do: "A=1 B=2" gives two items. Two commas in a
      // row give an empty item between them.
      const size_t start = pos;
      while (pos < AText.size() && !IsBlank(AText[pos]) && AText[pos] != ',') ++pos;
      items.push_back(AText.substr(start, pos - start));
    }
    SkipBlanks(AText, pos);
    if (pos < AText.size() && AText[pos] == ',') {
      // A comma at the very end announces one more, empty item: "a," gives "a" and "".
      if (pos + 1 == AText.size()) items.push_back("");
      ++pos;
      SkipBlanks(AText, pos);
    }
  }
  return items;
}

std::string JoinCommaText(const std::vector<std::string>& AItems) {
  std::string text;
  for (size_t i = 0; i < AItems.size(); ++i) {
    const std::string& item = AItems[i];
    // An empty item is written as two quotes; otherwise a list of one empty item would read back
    // as no items.
    bool quote = item.empty();
    for (char c : item)
      if (IsBlank(c) || c == ',' || c == '"') quote = true;
    if (i > 0) text += ',';
    if (!quote) {
      text += item;
      continue;
    }
    text += '"';
    for (char c : item) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += '"';
  }
  return text;
}

namespace {

// The first match wins, names compare without regard to case, and items without an equals sign are
// passed over.
const std::string* FindItem(const std::vector<std::string>& AItems, const std::string& AName) {
  for (const std::string& item : AItems) {
    const size_t equals = item.find('=');
    if (equals != std::string::npos && SameText(item.substr(0, equals), AName)) return &item;
  }
  return nullptr;
}

}  // namespace

std::string ParamTextValue(const std::string& AText, const std::string& AName) {
  const std::vector<std::string> items = SplitCommaText(AText);
  // The pointer leads into the local list, which therefore has to be a named variable that
  // outlives it.
  const std::string* item = FindItem(items, AName);
  // Only the first equals sign separates, so "b=x=y" gives "x=y" for B. An absent name also gives
  // empty text; HasParamTextItem tells the two apart.
  return item ? item->substr(item->find('=') + 1) : std::string();
}

bool HasParamTextItem(const std::string& AText, const std::string& AName) {
  return FindItem(SplitCommaText(AText), AName) != nullptr;
}
