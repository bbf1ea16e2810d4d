/*
 * Loads XML text into pugixml documents, searches and trims them, and escapes or decodes text
 * around them. Loading goes through ParseXMLText: pugixml parses first, then XMLWellFormedError
 * judges the result, and LoadXMLElement turns the outcome into a handle, an empty handle or an
 * exception. Lookups return handles made by Wrap, which share ownership of the document. Empty
 * handles need little special care, since a null pugixml node simply has no children.
 */
#include "common/XMLUtils.h"

#include <cstring>

#include "common/XMLWellFormed.h"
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
  // The size test guards the two index reads after it. The digit and semicolon must both be
  // checked because "&#1" also begins "&#12;" and "&#100;".
  return text.compare(pos, 3, "&#1") == 0 && pos + 4 < text.size() &&
         (text[pos + 3] == '0' || text[pos + 3] == '3') && text[pos + 4] == ';';
}

}  // namespace

TXMLParseResult ParseXMLText(const std::string& text, std::shared_ptr<pugi::xml_document>& doc) {
  doc = std::make_shared<pugi::xml_document>();
  const pugi::xml_parse_result parsed =
      doc->load_buffer(text.data(), text.size(), kXMLParseOptions, pugi::encoding_utf8);
  TXMLParseResult result;
  if (!parsed || !doc->document_element()) {
    // A missing root shows up either as pugixml's own status or as a successful parse without an
    // element; both set NoElement.
    result.NoElement =
        parsed.status == pugi::status_no_document_element || (parsed && !doc->document_element());
    result.Reason = parsed ? "No document element found" : parsed.description();
    result.Offset = parsed.offset;
    return result;
  }
  // An empty reason stands for success, so Ok is derived from it.
  result.Reason = XMLWellFormedError(text, *doc, result.Offset);
  result.Ok = result.Reason.empty();
  return result;
}

std::string XMLAttrText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // Existing entities are not recognised, so the input must be raw text: "&lt;" passed in
      // comes out as "&amp;lt;".
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XMLSafeText(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = XMLCharLength(text, pos);
    // Length 0 marks a position where no acceptable character starts. Only one byte is skipped, so
    // one rejected multi-byte character can give several question marks.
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

void RemoveXMLChild(pugi::xml_node parent, pugi::xml_node child) {
  if (!child || child.parent() != parent) return;
  // Each step removes a node without children; going back up to its parent
  // and down to that one's next child keeps the whole at one visit per node.
  pugi::xml_node node = child;
  // With child a holding b, and b holding c, the walk goes down to c, removes it from b, then
  // removes b from a, and stops at a, now a leaf for the final removal.
  for (;;) {
    while (node.first_child()) node = node.first_child();
    if (node == child) break;
    // The parent is read first because remove_child destroys node and its links.
    pugi::xml_node up = node.parent();
    up.remove_child(node);
    node = up;
  }
  parent.remove_child(child);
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
    // Text holding "]]>" cannot fit in one CDATA section and has to be split over several; joining
    // them restores it.
    if (child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string GetTagCDATAText(const TXMLNode& element, const std::string& tagName) {
  if (!element) return "";
  // The search is depth-first below element, never testing element itself. It stops at the first
  // name match even if that one has no CDATA, and then the result is "".
  const pugi::xml_node found = element.Node.find_node([&tagName](pugi::xml_node n) {
    return n.type() == pugi::node_element && (tagName == "*" || tagName == n.name());
  });
  return GetCDATAText(element.Wrap(found));
}

std::string DecodeLineBreakRefs(const std::string& text, bool UseCRLF) {
  size_t first = text.find("&#1");
  // Skips lookalikes such as "&#12;" so that a text without a real reference is returned unchanged
  // below.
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
      // Dropping "&#13;" keeps a pair from doubling the carriage return: "a&#13;&#10;b" with
      // UseCRLF gives "a", "\r\n", "b".
      if (text[pos + 3] == '0') result += UseCRLF ? "\r\n" : "\n";
      pos += 5;
    } else {
      result += text[pos++];
    }
  }
  return result;
}
