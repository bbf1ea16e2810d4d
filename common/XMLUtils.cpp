#include "common/XMLUtils.h"

#include <expat.h>

#include <climits>
#include <cstring>

#include "platform/Exceptions.h"

namespace {

// Writes into a string (pugixml's output goes through a writer).
struct StringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override {
    Text.append(static_cast<const char*>(data), size);
  }
};

// Where a line-break reference ("&#10;" or "&#13;") starts at pos.
bool IsLineBreakRef(const std::string& text, size_t pos) {
  return text.compare(pos, 3, "&#1") == 0 && pos + 4 < text.size() &&
         (text[pos + 3] == '0' || text[pos + 3] == '3') && text[pos + 4] == ';';
}

// Checks with a conforming parser what the DOM parser lets through (text
// around the root, several roots, attributes named twice, undeclared
// entities, bytes that are not UTF-8). Entity declarations are refused: the
// DOM would keep their references unexpanded.
class TWellFormedCheck {
 public:
  TWellFormedCheck() : FParser(XML_ParserCreate("UTF-8")) {
    if (!FParser) throw std::bad_alloc();
    XML_SetUserData(FParser, this);
    XML_SetEntityDeclHandler(FParser, OnEntityDecl);
    XML_SetSkippedEntityHandler(FParser, OnSkippedEntity);
  }
  ~TWellFormedCheck() { XML_ParserFree(FParser); }
  TWellFormedCheck(const TWellFormedCheck&) = delete;
  TWellFormedCheck& operator=(const TWellFormedCheck&) = delete;

  // True when the text is well-formed; otherwise the reason and the offset.
  bool Check(const std::string& text, std::string& reason, ptrdiff_t& offset) {
    constexpr size_t kChunk = size_t{1} << 30;  // XML_Parse takes an int length
    size_t pos = 0;
    do {
      const size_t n = std::min(kChunk, text.size() - pos);
      const bool last = pos + n == text.size();
      if (XML_Parse(FParser, text.data() + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
        reason = FReason.empty() ? XML_ErrorString(XML_GetErrorCode(FParser)) : FReason;
        offset = static_cast<ptrdiff_t>(XML_GetCurrentByteIndex(FParser));
        return false;
      }
      pos += n;
    } while (pos < text.size());
    return true;
  }

 private:
  void Stop(const char* reason) {
    if (FReason.empty()) FReason = reason;
    XML_StopParser(FParser, XML_FALSE);
  }
  static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<TWellFormedCheck*>(self)->Stop("entity declarations are not supported");
  }
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char*, int) {
    static_cast<TWellFormedCheck*>(self)->Stop("undefined entity");
  }

  XML_Parser FParser;
  std::string FReason;
};

// Length of the valid UTF-8 sequence at pos of a character XML allows, 0 when
// there is none.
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

}  // namespace

TXMLParseResult ParseXMLText(const std::string& text, std::shared_ptr<pugi::xml_document>& doc) {
  doc = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result parsed =
      doc->load_buffer(text.data(), text.size(), kXMLParseOptions, pugi::encoding_utf8);
  TXMLParseResult result;
  if (!parsed || !doc->document_element()) {
    result.NoElement =
        parsed.status == pugi::status_no_document_element || (parsed && !doc->document_element());
    result.Reason = parsed ? "No document element found" : parsed.description();
    result.Offset = parsed.offset;
    return result;
  }
  TWellFormedCheck check;
  result.Ok = check.Check(text, result.Reason, result.Offset);
  return result;
}

std::string XMLSafeText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = XMLCharLength(text, pos);
    if (length == 0) {
      result += '?';
      ++pos;
    } else {
      result.append(text, pos, length);
      pos += length;
    }
  }
  return result;
}

std::string NodeXML(const TXMLNode& node) {
  StringWriter writer;
  if (node) node.Node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.Text;
}

TXMLNode LoadXMLElement(const std::string& text, bool RaiseOnError) {
  std::shared_ptr<pugi::xml_document> doc;
  const TXMLParseResult result = ParseXMLText(text, doc);
  if (result) return TXMLNode{doc, doc->document_element()};
  if (!RaiseOnError) return {};
  throw platform::Exception("Error loading XML:\r\n" + result.Reason);
}

TXMLNode FindChildElement(const TXMLNode& element, const std::string& name) {
  for (pugi::xml_node child = element.Node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return element.Wrap(child);
  }
  return {};
}

TXMLNode FirstChildElement(const TXMLNode& element) {
  for (pugi::xml_node child = element.Node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) return element.Wrap(child);
  }
  return {};
}

TXMLNode NextSameNameElement(const TXMLNode& element) {
  if (!element) return {};
  for (pugi::xml_node next = element.Node.next_sibling(); next; next = next.next_sibling()) {
    if (next.type() == pugi::node_element && std::strcmp(next.name(), element.Node.name()) == 0) {
      return element.Wrap(next);
    }
  }
  return {};
}

std::string GetCDATAText(const TXMLNode& node) {
  std::string text;
  for (pugi::xml_node child = node.Node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string GetTagCDATAText(const TXMLNode& element, const std::string& tagName) {
  if (!element) return "";
  const pugi::xml_node found = element.Node.find_node([&tagName](pugi::xml_node n) {
    return n.type() == pugi::node_element && (tagName == "*" || tagName == n.name());
  });
  return GetCDATAText(element.Wrap(found));
}

std::string DecodeLineBreakRefs(const std::string& text, bool UseCRLF) {
  size_t first = text.find("&#1");
  while (first != std::string::npos && !IsLineBreakRef(text, first)) {
    first = text.find("&#1", first + 1);
  }
  if (first == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + text.size() / 5);
  result.append(text, 0, first);
  size_t pos = first;
  while (pos < text.size()) {
    if (IsLineBreakRef(text, pos)) {
      if (text[pos + 3] == '0') result += UseCRLF ? "\r\n" : "\n";
      pos += 5;
    } else {
      result += text[pos++];
    }
  }
  return result;
}
