// XML helpers at the DOM level: loading XML text into a document, walking
// elements by name, reading the text the server sends in CDATA sections.
//
// Documents are pugixml documents parsed with comments, processing
// instructions and CDATA sections kept as nodes of their own; text nodes that
// hold only white space are dropped. A node handle (TXMLNode) keeps its
// document alive, so a returned element stays valid as long as it is held.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>

// A node of an XML document together with the document that owns it. Empty
// (false) when Node is empty. Copies share the document. The handle is like a
// pointer: a const handle still reaches a modifiable node.
struct TXMLNode {
  std::shared_ptr<pugi::xml_document> Doc;  // keeps Node's document alive
  mutable pugi::xml_node Node;              // the node; empty for none

  // True when the handle holds a node.
  explicit operator bool() const { return static_cast<bool>(Node); }
  // A handle for another node of the same document (empty when node is).
  TXMLNode Wrap(pugi::xml_node node) const { return node ? TXMLNode{Doc, node} : TXMLNode{}; }
  // The node's name ("" for text and CDATA nodes and for an empty handle).
  std::string NodeName() const { return Node.name(); }
};

// How documents of this program are parsed (see the top of this file).
inline constexpr unsigned kXMLParseOptions = pugi::parse_full;

// What parsing a text gave: a document with its element, a text without any
// element, or a text that is not well-formed XML.
struct TXMLParseResult {
  bool Ok = false;         // well-formed, with exactly one root element
  bool NoElement = false;  // the text holds no element at all
  std::string Reason;      // the parser's reason when not Ok
  ptrdiff_t Offset = 0;    // byte offset where the parser stopped

  explicit operator bool() const { return Ok; }
};

// Parses UTF-8 XML text into a new document. A text loads only when it is
// well-formed: valid UTF-8 of characters XML allows, one root element with
// only white space, comments and processing instructions around it, no
// attribute twice on an element, no entity but the five predefined ones (a
// document type may declare none). The document is returned in every case.
TXMLParseResult ParseXMLText(const std::string& text, std::shared_ptr<pugi::xml_document>& doc);

// The text with every byte that is not valid UTF-8, and every character XML
// cannot hold (control characters but tab, line feed and carriage return,
// U+FFFE, U+FFFF), replaced by "?": safe to store in a document that must
// load again.
std::string XMLSafeText(const std::string& text);

// The text escaped for an XML attribute value in double quotes: "&", "<",
// ">" and the quote as entities, carriage return, line feed and tab as
// character references so that they survive parsing.
std::string XMLAttrText(const std::string& text);

// The XML text of the node and everything below it, as written to the wire:
// no indentation and no line breaks added. For the document node this is the
// whole document, with its declaration when it has one.
std::string NodeXML(const TXMLNode& node);

// Removes child, with everything below it, from parent; nothing when it is
// not parent's child. Takes the subtree apart from its leaves without
// recursion: pugixml's own removal recurses once per level, so a peer's
// deeply nested elements would overflow the stack.
void RemoveXMLChild(pugi::xml_node parent, pugi::xml_node child);

// The document element of the text. When the text does not load (see
// ParseXMLText): with RaiseOnError, fails with "Error loading XML:\r\n" plus
// the parser's reason; without it, returns an empty element.
TXMLNode LoadXMLElement(const std::string& text, bool RaiseOnError);

// First direct child element whose name equals name exactly; empty if none
// or if element is empty.
TXMLNode FindChildElement(const TXMLNode& element, const std::string& name);

// First direct child element; empty if none or if element is empty.
TXMLNode FirstChildElement(const TXMLNode& element);

// The next following sibling element with element's own name (exactly);
// empty at the end or if element is empty.
TXMLNode NextSameNameElement(const TXMLNode& element);

// The text of the node's direct CDATA children, joined in document order;
// "" when there are none or the node is empty.
std::string GetCDATAText(const TXMLNode& node);

// GetCDATAText of the first element below element (in document order) named
// tagName ("*" matches any); "" when there is none or element is empty.
std::string GetTagCDATAText(const TXMLNode& element, const std::string& tagName);

// Decodes the line-break references left in a text: "&#10;" becomes "\r\n"
// with UseCRLF or "\n" without, "&#13;" is dropped, all else is kept. Returns
// the text itself when it holds neither reference.
std::string DecodeLineBreakRefs(const std::string& text, bool UseCRLF);
