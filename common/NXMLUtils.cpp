#include "common/NXMLUtils.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>

#include "common/NStringUtils.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace {

using platform::Variant;

// Line and column (from 1) of a byte offset of the text.
std::string ParsePosition(const std::string& text, ptrdiff_t offset) {
  size_t line = 1;
  size_t lineStart = 0;
  // An offset below zero counts as the start and one past the end as the end, so the loop stays
  // inside the text.
  const size_t end = std::min(static_cast<size_t>(std::max<ptrdiff_t>(offset, 0)), text.size());
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "Line: " + std::to_string(line) + ", position: " + std::to_string(end - lineStart + 1);
}

// Code point of a numeric reference body ("#65", "#x41"); 0 when invalid.
uint32_t NumericReference(const std::string& body) {
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const size_t start = hex ? 2 : 1;
  // "#" and "#x" have no digits and are invalid.
  if (body.size() <= start) return 0;
  uint32_t cp = 0;
  for (size_t i = start; i < body.size(); ++i) {
    const char c = body[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    cp = cp * (hex ? 16 : 10) + digit;
    // Checking after every digit also keeps the next multiplication within 32 bits, however long
    // the reference is. "#x41" runs through 4 to 4 * 16 + 1 = 65.
    if (cp > 0x10FFFF) return 0;
  }
  // Surrogates are no characters of their own and have no valid UTF-8 form.
  return cp >= 0xD800 && cp <= 0xDFFF ? 0 : cp;
}

// Decodes one reference "&...;": the XML entities, the common HTML ones and
// numeric references; anything else is returned unchanged.
std::string DecodeHTMLEntity(const std::string& ref) {
  // Names are looked up with their case: "&amp;" is decoded, "&AMP;" stays as it is.
  static const std::map<std::string, uint32_t> kNamed = {
      {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},
      {"apos", '\''},    {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
      {"deg", 0xB0},     {"plusmn", 0xB1},   {"sect", 0xA7},    {"para", 0xB6},
      {"middot", 0xB7},  {"laquo", 0xAB},    {"raquo", 0xBB},   {"times", 0xD7},
      {"divide", 0xF7},  {"shy", 0xAD},      {"ndash", 0x2013}, {"mdash", 0x2014},
      {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"sbquo", 0x201A}, {"ldquo", 0x201C},
      {"rdquo", 0x201D}, {"bdquo", 0x201E},  {"bull", 0x2022},  {"hellip", 0x2026},
      {"euro", 0x20AC},  {"numero", 0x2116}, {"trade", 0x2122},
  };
  // ref must hold at least its "&" and ";", or the length would wrap around.
  const std::string body = ref.substr(1, ref.size() - 2);
  uint32_t cp = 0;
  if (!body.empty() && body[0] == '#') {
    cp = NumericReference(body);
  } else if (const auto it = kNamed.find(body); it != kNamed.end()) {
    cp = it->second;
  }
  // Zero stands for both an unknown name and an invalid number, so "&#0;" also stays as written.
  if (cp == 0) return ref;
  std::string out;
  platform::AppendUtf8(out, cp);
  return out;
}

// Appends the content at pos (CDATA sections, references, plain characters)
// to value until the text ends or a tag other than a CDATA section begins;
// returns the position where it stopped.
size_t DecodeXMLContent(const std::string& text, size_t pos, std::string& value) {
  static const std::string kCDATAOpen = "<![CDATA[";
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '<') {
      // Any other tag, opening or closing, ends the content and is left for the caller to check.
      if (text.compare(pos, kCDATAOpen.size(), kCDATAOpen) != 0) break;
      const size_t close = text.find("]]>", pos + kCDATAOpen.size());
      if (close == std::string::npos) throw platform::Exception("Invalid XML format");
      // The section is copied raw: "&lt;" inside CDATA stays four characters, while outside it
      // becomes "<".
      value.append(text, pos + kCDATAOpen.size(), close - pos - kCDATAOpen.size());
      pos = close + 3;
    } else if (c == '&') {
      const size_t semi = text.find(';', pos);
      if (semi == std::string::npos) throw platform::Exception("Invalid XML format");
      value += DecodeHTMLEntity(text.substr(pos, semi - pos + 1));
      pos = semi + 1;
    } else {
      value += c;
      ++pos;
    }
  }
  return pos;
}

}  // namespace

TXMLNode NewXMLRoot(const std::string& rootName) {
  auto doc = std::make_shared<pugi::xml_document>();
  // The declaration has to be the document's first node, so it is appended before the root.
  doc->append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  const pugi::xml_node root = doc->append_child(rootName.c_str());
  // A pugixml node is only a handle into its document, so the document is handed out together with
  // the root.
  return TXMLNode{doc, root};
}

TXMLNode LoadXMLRoot(const std::string& text) {
  std::shared_ptr<pugi::xml_document> doc;
  const TXMLParseResult result = ParseXMLText(text, doc);
  // Tested before the general failure, so that a text without a root element gets its own message,
  // with the start of the text instead of a position.
  if (result.NoElement)
    throw platform::Exception("XML format error: root not found!\r\r" + ShortenText(text));
  if (!result)
    throw platform::Exception(result.Reason + "\r\n" + ParsePosition(text, result.Offset));
  return TXMLNode{doc, doc->document_element()};
}

bool FirstElementNode(const TXMLNode& node, TXMLNode& element) {
  element = FirstChildElement(node);
  return static_cast<bool>(element);
}

bool FindChildNode(const TXMLNode& node, const std::string& name, TXMLNode& child) {
  for (pugi::xml_node n = node.Node.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element && platform::SameText(n.name(), name)) {
      child = node.Wrap(n);
      return true;
    }
  }
  child = TXMLNode{};
  return false;
}

TXMLNode GetChildNode(const TXMLNode& node, const std::string& name) {
  TXMLNode child;
  if (!FindChildNode(node, name, child)) {
    throw platform::Exception("XML format error: child node with name \"" + name + "\" not found");
  }
  return child;
}

Variant GetNodeValue(const TXMLNode& node) {
  switch (node.Node.type()) {
    case pugi::node_element: {
      const pugi::xml_node first = node.Node.first_child();
      // An element without content, "<a/>", has the value Null rather than an empty text.
      if (!first) return Variant::Null();
      // Mixed content such as "x<b/>" or a text next to a comment is refused, as returning one
      // piece would silently lose the rest.
      const bool single = !first.next_sibling() &&
                          (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata);
      if (!single) {
        throw platform::Exception("Element \"" + node.NodeName() +
                                  "\" does not contain a single text node");
      }
      return Variant(first.value());
    }
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      return Variant(node.Node.value());
    // An empty handle also ends here and gives Null.
    default:
      return Variant::Null();
  }
}

bool TXMLChildNodeEnumerator::MoveNext() {
  // Once the end is reached, further calls keep returning false.
  if (!FCanModeNext) return false;
  // The children are listed on the first call, so nodes added during the walk are not visited.
  if (FIndex < 0) {
    FChildNodes.clear();
    for (pugi::xml_node n = FEnumeration->FNode.Node.first_child(); n; n = n.next_sibling()) {
      FChildNodes.push_back(n);
    }
  }
  bool found = false;
  while (true) {
    ++FIndex;
    if (FIndex >= static_cast<int>(FChildNodes.size())) {
      FCurrentNode = TXMLNode{};
      break;
    }
    FCurrentNode = FEnumeration->FNode.Wrap(FChildNodes[FIndex]);
    if (FChildNodes[FIndex].type() == pugi::node_element) {
      found = true;
      break;
    }
  }
  // A failed search leaves FCurrentNode empty and closes the enumerator for good.
  FCanModeNext = found;
  return found;
}

// The enumerator keeps a pointer to this enumeration, which must outlive it. Index -1 marks a walk
// not yet begun, so that the first MoveNext lists the children and steps to index 0.
TXMLChildNodeEnumerator TXMLChildNodeEnumeration::GetEnumerator() const {
  TXMLChildNodeEnumerator e;
  e.FEnumeration = this;
  e.FCanModeNext = true;
  e.FIndex = -1;
  return e;
}

TXMLChildNodeEnumeration ChildElements(const TXMLNode& node) {
  return TXMLChildNodeEnumeration{node};
}

bool GetAttrValue(const TXMLNode& node, const std::string& name, Variant& value) {
  const pugi::xml_attribute attr = node.Node.attribute(name.c_str());
  // Null means that the attribute is absent; a present but empty one gives an empty text.
  value = attr ? Variant(attr.value()) : Variant::Null();
  return static_cast<bool>(attr);
}

bool GetAttrStr(const TXMLNode& node, const std::string& name, std::string& value) {
  const pugi::xml_attribute attr = node.Node.attribute(name.c_str());
  value = attr.value();  // "" for an absent attribute
  return static_cast<bool>(attr);
}

bool GetAttrNotEmpty(const TXMLNode& node, const std::string& name, std::string& value) {
  // value is overwritten in every case, and is empty whenever the result is false.
  return GetAttrStr(node, name, value) && !value.empty();
}

Variant GetAttrRequired(const TXMLNode& node, const std::string& name) {
  Variant value;
  // Only absence fails: an attribute with an empty value is accepted.
  if (!GetAttrValue(node, name, value)) {
    throw platform::Exception("XMLPr: XML node \"" + node.NodeName() + "\" has no attribute \"" +
                              name + "\"");
  }
  return value;
}

Variant GetAttrDef(const TXMLNode& node, const std::string& name, const Variant& def) {
  Variant value;
  // def replaces an absent attribute only, not an empty one.
  return GetAttrValue(node, name, value) ? value : def;
}

bool GetChildValue(const TXMLNode& node, const std::string& name, Variant& value) {
  TXMLNode child;
  if (!FindChildNode(node, name, child)) {
    value = Variant();
    return false;
  }
  // Throws when the child holds more than a single text, so false means only that there is no such
  // child.
  value = GetNodeValue(child);
  return true;
}

bool GetChildValueStr(const TXMLNode& node, const std::string& name, std::string& value) {
  Variant v;
  // The result tells whether the child exists, not whether it has content: "<a/>" counts as found.
  const bool found = GetChildValue(node, name, v);
  value = platform::VarToStr(v);
  return found;
}

Variant GetChildCDATA(const TXMLNode& node, const std::string& name) {
  TXMLNode child;
  // Null is kept for a missing child, which lets callers tell it from an empty one.
  if (!FindChildNode(node, name, child)) return Variant::Null();
  return Variant(GetCDATAText(child));
}

TXMLNode SetChildCDATA(const TXMLNode& node, const std::string& name, const Variant& value) {
  const std::string text = platform::VarToStr(value);
  TXMLNode child;
  if (FindChildNode(node, name, child)) {
    const pugi::xml_node first = child.Node.first_child();
    const bool single = first && !first.next_sibling();
    // A lone CDATA section is rewritten in place, so handles to it stay valid and no node is
    // added.
    if (single && first.type() == pugi::node_cdata) {
      child.Node.first_child().set_value(text.c_str());
      return child.Wrap(first);
    }
    if (!single) {
      while (child.Node.first_child()) RemoveXMLChild(child.Node, child.Node.first_child());
    }
  } else {
    child = node.Wrap(node.Node.append_child(name.c_str()));
  }
  pugi::xml_node cdata = child.Node.append_child(pugi::node_cdata);
  cdata.set_value(text.c_str());
  // The result is the CDATA node itself, not the element around it.
  return child.Wrap(cdata);
}

bool ExtractBetween(const std::string& text, const std::string& startMarker,
                    const std::string& endMarker, std::string& value) {
  // Emptied before the search, so value must not be the same string as text or a marker.
  value.clear();
  const size_t start = text.find(startMarker);
  if (start == std::string::npos) return false;
  const size_t from = start + startMarker.size();
  // The search starts behind the start marker, so both markers may be the same. In "a[b]c" with
  // "[" and "]", from is 2 and end is 3, giving "b".
  const size_t end = text.find(endMarker, from);
  if (end == std::string::npos) return false;
  value = text.substr(from, end - from);
  return true;
}

std::string ExtractVal(const std::string& text, const std::string& startMarker,
                       const std::string& endMarker) {
  std::string value;
  if (!ExtractBetween(text, startMarker, endMarker, value)) {
    throw platform::Exception("XMLPr.ExtractVal:\rXML format error!");
  }
  // The text comes back as written, with entities and CDATA marks not decoded.
  return value;
}

int32_t ExtractIntVal(const std::string& text, const std::string& startMarker,
                      const std::string& endMarker) {
  return platform::StrToInt(ExtractVal(text, startMarker, endMarker));
}

bool ExtractCDATA(const std::string& text, const std::string& tag, std::string& value) {
  value.clear();
  const std::string startTag = "<" + tag + ">";
  const std::string endTag = "</" + tag + ">";
  // Matches only a start tag in this exact case, without attributes and with the CDATA section
  // directly behind it. Otherwise the result is false and value is empty.
  const size_t start = text.find(startTag + "<![CDATA[");
  if (start == std::string::npos) return false;
  std::string content;
  // Decoding starts at the section itself, so further sections and references after it are joined
  // on: for tag n, "<n><![CDATA[a]]>&amp;b</n>" gives "a&b".
  const size_t stop = DecodeXMLContent(text, start + startTag.size(), content);
  // stop is at most the text's length, which compare accepts; a text ending without the end tag
  // then counts as a mismatch.
  if (text.compare(stop, endTag.size(), endTag) != 0) {
    throw platform::Exception("Invalid XML format");
  }
  // Assigned only after the end tag is confirmed, so value stays empty when an exception leaves
  // this function.
  value = std::move(content);
  return true;
}
