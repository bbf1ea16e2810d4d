// XML helpers at the document-layer level: node lookups by name without
// regard to case, attribute reads that treat an absent attribute as Null,
// CDATA content of child elements, and raw-text extractors that read values
// out of large replies without parsing them.
//
// Failures are platform::Exception with the texts below ("\r" is a carriage
// return); nodes are TXMLNode handles (see XMLUtils.h), possibly empty.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "common/XMLUtils.h"
#include "platform/Variant.h"

// A new document (declaration version "1.0") with a root element of that
// name; returns the root.
TXMLNode NewXMLRoot(const std::string& rootName);

// Parses the text and returns the document's root element. Fails with "XML
// format error: root not found!\r\r" plus the text's first 100 characters
// when it holds no element, and with the parser's message and the position
// when it is not well-formed (see ParseXMLText: one root, nothing but white
// space, comments and processing instructions around it).
TXMLNode LoadXMLRoot(const std::string& text);

// The first child element of node; false when there is none.
bool FirstElementNode(const TXMLNode& node, TXMLNode& element);

// The first child element of node whose name equals name without regard to
// the case of Latin letters; false when there is none.
bool FindChildNode(const TXMLNode& node, const std::string& name, TXMLNode& child);

// As FindChildNode; a missing child fails with "XML format error: child node
// with name \"<name>\" not found".
TXMLNode GetChildNode(const TXMLNode& node, const std::string& name);

// The node's value: for an element holding one text or CDATA node that
// node's text, for an element without children Null, for other elements a
// failure "Element \"<name>\" does not contain a single text node"; for text,
// CDATA, comment and processing-instruction nodes their text; Null for an
// empty node and a document.
platform::Variant GetNodeValue(const TXMLNode& node);

struct TXMLChildNodeEnumeration;

// Steps through the element children of a node (see ChildElements).
struct TXMLChildNodeEnumerator {
  const TXMLChildNodeEnumeration* FEnumeration = nullptr;  // must outlive the enumerator
  bool FCanModeNext = false;                               // true until the children have run out
  int FIndex = -1;                          // index in FChildNodes, -1 before the first step
  std::vector<pugi::xml_node> FChildNodes;  // the children, taken at the first step
  TXMLNode FCurrentNode;                    // the current element; empty after the end

  // Moves to the next element child; false at the end and on every call after.
  bool MoveNext();
  // The current element.
  const TXMLNode& Current() const { return FCurrentNode; }
};

// The element children of FNode, in document order, for range-for loops:
//   for (const TXMLNode& item : ChildElements(node)) ...
struct TXMLChildNodeEnumeration {
  TXMLNode FNode;

  // A fresh enumerator positioned before the first element.
  TXMLChildNodeEnumerator GetEnumerator() const;

  // Input iterator over the elements, ending at std::default_sentinel.
  class Iterator {
   public:
    using value_type = TXMLNode;
    using difference_type = std::ptrdiff_t;
    explicit Iterator(TXMLChildNodeEnumerator e) : FEnumerator(std::move(e)) {
      FEnumerator.MoveNext();
    }
    const TXMLNode& operator*() const { return FEnumerator.Current(); }
    Iterator& operator++() {
      FEnumerator.MoveNext();
      return *this;
    }
    bool operator==(std::default_sentinel_t) const { return !FEnumerator.FCanModeNext; }

   private:
    TXMLChildNodeEnumerator FEnumerator;
  };
  Iterator begin() const { return Iterator(GetEnumerator()); }
  std::default_sentinel_t end() const { return std::default_sentinel; }
};

// Makes the element children of node enumerable; other node kinds are skipped.
TXMLChildNodeEnumeration ChildElements(const TXMLNode& node);

// The attribute's value (Null when absent); true when it is present.
bool GetAttrValue(const TXMLNode& node, const std::string& name, platform::Variant& value);

// The attribute's text ("" when absent); true when it is present.
bool GetAttrStr(const TXMLNode& node, const std::string& name, std::string& value);

// As GetAttrStr; true only when present and not empty.
bool GetAttrNotEmpty(const TXMLNode& node, const std::string& name, std::string& value);

// The attribute's value; an absent one fails with "XMLPr: XML node \"<node
// name>\" has no attribute \"<name>\"".
platform::Variant GetAttrRequired(const TXMLNode& node, const std::string& name);

// The attribute's value, or def when it is absent.
platform::Variant GetAttrDef(const TXMLNode& node, const std::string& name,
                             const platform::Variant& def);

// GetNodeValue of the child element found as FindChildNode finds it; false
// and Empty when there is no such child. Fails as GetNodeValue.
bool GetChildValue(const TXMLNode& node, const std::string& name, platform::Variant& value);

// As GetChildValue, the value as text (Null gives "").
bool GetChildValueStr(const TXMLNode& node, const std::string& name, std::string& value);

// Null when the child element is missing; otherwise the text of its CDATA
// children joined in document order ("" when it has none).
platform::Variant GetChildCDATA(const TXMLNode& node, const std::string& name);

// Stores the value's text (Null gives "") as the CDATA content of the child
// element name, creating the child when missing: a lone CDATA child gets the
// new value; a lone child of another kind is kept and the CDATA section is
// added after it; any other content is replaced. Returns the CDATA node.
TXMLNode SetChildCDATA(const TXMLNode& node, const std::string& name,
                       const platform::Variant& value);

// Raw text search: the text between the first startMarker and the first
// endMarker after it; false and "" when either is missing.
bool ExtractBetween(const std::string& text, const std::string& startMarker,
                    const std::string& endMarker, std::string& value);

// As ExtractBetween; a missing marker fails with "XMLPr.ExtractVal:\rXML
// format error!".
std::string ExtractVal(const std::string& text, const std::string& startMarker,
                       const std::string& endMarker);

// ExtractVal read as a decimal integer; a value that is not one fails with
// platform::EConvertError.
int32_t ExtractIntVal(const std::string& text, const std::string& startMarker,
                      const std::string& endMarker);

// Raw text read of the first element "<tag>" whose content starts with a
// CDATA section: consecutive CDATA sections joined, character and entity
// references between them decoded. False and "" when there is no such
// element; "Invalid XML format" when the content does not end at "</tag>" or
// a section or reference is unterminated.
bool ExtractCDATA(const std::string& text, const std::string& tag, std::string& value);
