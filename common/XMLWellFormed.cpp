#include "common/XMLWellFormed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The reason of a failed check and where it was found.
struct TFault {
  const char* Reason = nullptr;
  size_t Offset = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when no byte of the word needs a closer look: none at or above 0x80
// and none below 0x20 (the text's common case, base64 and plain ASCII).
bool PlainWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  return ((word | (word - kOnes * 0x20)) & kHigh) == 0;
}

// First byte that is not valid UTF-8 of a character XML allows.
bool CheckCharacters(const std::string& text, TFault& fault) {
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    if (pos + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      if (PlainWord(word)) {
        pos += 8;
        continue;
      }
    }
    const size_t length = XMLCharLength(text, pos);
    if (length == 0) {
      fault = {"not well-formed (invalid UTF-8 or a character XML does not allow)", pos};
      return false;
    }
    pos += length;
  }
  return true;
}

// A reference at pos ("&...;"): one of the five predefined entities or a
// character reference to a character XML allows. Returns its length, 0 when
// it is none of these.
size_t ReferenceLength(const std::string& text, size_t pos) {
  const size_t semi = text.find(';', pos + 1);
  if (semi == std::string::npos || semi - pos > 12) return 0;
  const std::string body = text.substr(pos + 1, semi - pos - 1);
  for (const char* name : {"lt", "gt", "amp", "apos", "quot"})
    if (body == name) return semi - pos + 1;
  if (body.size() < 2 || body[0] != '#') return 0;
  const bool hex = body[1] == 'x';
  if (hex && body.size() < 3) return 0;
  uint32_t cp = 0;
  for (size_t i = hex ? 2 : 1; i < body.size(); ++i) {
    const char c = body[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return 0;
    cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (cp > 0x10FFFF) return 0;
  }
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
  return allowed ? semi - pos + 1 : 0;
}

// Walks the markup of the text: the structure around the root element,
// references, and what the DOM parser does not look at. Content between
// tags is skipped with memchr.
class TMarkupScan {
 public:
  explicit TMarkupScan(const std::string& text) : FText(text) {}

  bool Run(TFault& fault) {
    size_t pos = FText.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t start = pos;
    while (pos < FText.size()) {
      const char c = FText[pos];
      if (c == '<') {
        if (!Markup(pos, start, fault)) return false;
      } else if (c == '&') {
        if (FDepth == 0) return Fail("text outside the root element", pos, fault);
        const size_t length = ReferenceLength(FText, pos);
        if (length == 0) return Fail("undefined entity or a bad reference", pos, fault);
        pos += length;
      } else if (FDepth == 0) {
        if (!IsBlank(c)) return Fail("text outside the root element", pos, fault);
        ++pos;
      } else {
        pos = NextMarkup(pos);
      }
    }
    return true;
  }

 private:
  bool Fail(const char* reason, size_t pos, TFault& fault) {
    fault = {reason, pos};
    return false;
  }
  // The next '<' or '&' from pos, or the end.
  size_t NextMarkup(size_t pos) const {
    const char* data = FText.data();
    const size_t n = FText.size();
    const void* lt = std::memchr(data + pos, '<', n - pos);
    const size_t end = lt ? static_cast<const char*>(lt) - data : n;
    const void* amp = std::memchr(data + pos, '&', end - pos);
    return amp ? static_cast<const char*>(amp) - data : end;
  }
  bool StartsAt(size_t pos, const char* s) const {
    return FText.compare(pos, std::strlen(s), s) == 0;
  }
  // Moves pos past the end marker found from pos + skip; false when missing.
  bool SkipPast(size_t& pos, size_t skip, const char* end) const {
    const size_t found = FText.find(end, pos + skip);
    if (found == std::string::npos) return false;
    pos = found + std::strlen(end);
    return true;
  }

  // The markup at pos, told apart by the character after its "<" (one look
  // per tag: replies hold hundreds of thousands of tags).
  bool Markup(size_t& pos, size_t start, TFault& fault) {
    const size_t at = pos;
    const char next = pos + 1 < FText.size() ? FText[pos + 1] : '\0';
    if (next == '?') {
      if (IsXMLTarget(pos + 2)) return Declaration(pos, start, fault);
      return SkipPast(pos, 2, "?>") || Fail("unclosed processing instruction", at, fault);
    }
    if (next == '!') {
      if (StartsAt(pos, "<!--"))
        return SkipPast(pos, 4, "-->") || Fail("unclosed comment", at, fault);
      if (StartsAt(pos, "<![CDATA[")) {
        if (FDepth == 0) return Fail("text outside the root element", at, fault);
        return SkipPast(pos, 9, "]]>") || Fail("unclosed CDATA section", at, fault);
      }
      if (StartsAt(pos, "<!DOCTYPE")) return Doctype(pos, fault);
    }
    if (next == '/') {
      if (FDepth == 0) return Fail("end tag without its start tag", at, fault);
      // A search for a byte, not a string's copy: nothing is to end in NUL.
      // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
      const void* close = std::memchr(FText.data() + pos + 2, '>', FText.size() - pos - 2);
      if (!close) return Fail("unclosed end tag", at, fault);
      pos = static_cast<const char*>(close) - FText.data() + 1;
      --FDepth;
      return true;
    }
    if (FDepth == 0 && FSawRoot) return Fail("junk after document element", at, fault);
    FSawRoot = true;
    return StartTag(pos, fault);
  }

  // True when the processing instruction's target at pos is "xml" in any
  // letter case: reserved for the XML declaration.
  bool IsXMLTarget(size_t pos) const {
    if (pos + 3 > FText.size()) return false;
    for (size_t i = 0; i < 3; ++i)
      if ((FText[pos + i] | 0x20) != "xml"[i]) return false;
    return pos + 3 == FText.size() || IsBlank(FText[pos + 3]) || FText[pos + 3] == '?';
  }

  // The XML declaration: in lower case, first in the document, and holding
  // only names, quotes and values of its pseudo-attributes (version,
  // encoding, standalone) up to its "?>". The DOM parser reads it as
  // attributes, so a "/>" or a quoted "?>" must not end it for one reader
  // and not for the other.
  bool Declaration(size_t& pos, size_t start, TFault& fault) {
    const size_t at = pos;
    if (pos != start || !StartsAt(pos, "<?xml"))
      return Fail("XML declaration not at the start of the document", at, fault);
    const size_t end = FText.find("?>", pos + 5);
    if (end == std::string::npos) return Fail("unclosed XML declaration", at, fault);
    for (size_t i = pos + 5; i < end; ++i) {
      const char c = FText[i];
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || IsBlank(c) || std::strchr("._-:=\"'", c);
      if (!allowed || c == '\0') return Fail("bad XML declaration", i, fault);
    }
    pos = end + 2;
    return true;
  }

  // A start tag: attribute values may hold references but no "<"; an empty
  // element tag ("/>") leaves the depth as it was.
  bool StartTag(size_t& pos, TFault& fault) {
    const size_t at = pos;
    for (++pos; pos < FText.size(); ++pos) {
      const char c = FText[pos];
      if (c == '"' || c == '\'') {
        const size_t close = FText.find(c, pos + 1);
        if (close == std::string::npos) return Fail("unclosed attribute value", pos, fault);
        for (size_t i = pos + 1; i < close; ++i) {
          if (FText[i] == '<') return Fail("'<' in an attribute value", i, fault);
          if (FText[i] != '&') continue;
          const size_t length = ReferenceLength(FText, i);
          if (length == 0) return Fail("undefined entity or a bad reference", i, fault);
          i += length - 1;
        }
        pos = close;
      } else if (c == '>') {
        if (FText[pos - 1] != '/') ++FDepth;
        ++pos;
        return true;
      }
    }
    return Fail("unclosed start tag", at, fault);
  }

  // The document type: before the root; a name and an external identifier
  // whose quoted literals may hold anything but their quote, and an internal
  // subset that is empty (declarations there, entities above all, are not
  // supported). Markup inside it is refused, so that it ends at the same ">"
  // for every reader.
  bool Doctype(size_t& pos, TFault& fault) {
    const size_t at = pos;
    if (FSawRoot) return Fail("document type after the root element", at, fault);
    for (size_t i = pos + 9; i < FText.size(); ++i) {
      const char c = FText[i];
      if (c == '"' || c == '\'') {
        const size_t close = FText.find(c, i + 1);
        if (close == std::string::npos) break;
        i = close;
      } else if (c == '[') {
        const size_t close = FText.find(']', i + 1);
        if (close == std::string::npos) break;
        for (size_t j = i + 1; j < close; ++j) {
          if (IsBlank(FText[j])) continue;
          return FText.compare(j, 8, "<!ENTITY") == 0
                     ? Fail("entity declarations are not supported", j, fault)
                     : Fail("declarations in the document type are not supported", j, fault);
        }
        size_t k = close + 1;
        while (k < FText.size() && IsBlank(FText[k])) ++k;
        if (k == FText.size() || FText[k] != '>') return Fail("bad document type", k, fault);
        pos = k + 1;
        return true;
      } else if (c == '<') {
        return Fail("markup in the document type", i, fault);
      } else if (c == '>') {
        pos = i + 1;
        return true;
      }
    }
    return Fail("unclosed document type", at, fault);
  }

  const std::string& FText;
  int FDepth = 0;
  bool FSawRoot = false;
};

// True when two attributes of the node have the same name. The names are
// sorted, so that an element with very many attributes costs no more than
// sorting them.
bool HasDuplicateAttribute(const pugi::xml_node& node, std::vector<std::string_view>& names) {
  names.clear();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    names.emplace_back(a.name());
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// An element with an attribute named twice, if any.
bool CheckAttributes(const pugi::xml_document& doc, TFault& fault) {
  std::vector<std::string_view> names;
  pugi::xml_node node = doc.document_element();
  while (node) {
    if (node.first_attribute() && node.first_attribute().next_attribute() &&
        HasDuplicateAttribute(node, names)) {
      fault = {"duplicate attribute", static_cast<size_t>(node.offset_debug())};
      return false;
    }
    // Depth first, without recursion (documents may nest deeply).
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && node.type() != pugi::node_document && !node.next_sibling()) node = node.parent();
    node = node && node.type() != pugi::node_document ? node.next_sibling() : pugi::xml_node();
  }
  return true;
}

}  // namespace

size_t XMLCharLength(const std::string& text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
  size_t length;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
      cp == 0xFFFF)
    return 0;
  return length;
}

std::string XMLWellFormedError(const std::string& text, const pugi::xml_document& doc,
                               ptrdiff_t& offset) {
  TFault fault;
  TMarkupScan scan(text);
  if (CheckCharacters(text, fault) && scan.Run(fault) && CheckAttributes(doc, fault)) return {};
  offset = static_cast<ptrdiff_t>(fault.Offset);
  return fault.Reason;
}
