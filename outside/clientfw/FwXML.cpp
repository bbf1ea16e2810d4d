/*
 * Wraps a pugixml document and one of its nodes behind a small value type, so that users of the
 * header need no pugixml. Create and Parse are the two ways to get an element; a default-made one
 * is null, reads as empty and refuses SetAttribute. Copies share the same document, so a change
 * through one shows in the others.
 */
#include "outside/clientfw/FwXML.h"

#include <pugixml.hpp>
#include <sstream>

struct TXMLElement::TImpl {
  pugi::xml_document Doc;
  // The node is only a handle into Doc, so both live in one shared object and end together.
  pugi::xml_node Node;
};

TXMLElement::TXMLElement() = default;
TXMLElement::~TXMLElement() = default;
TXMLElement::TXMLElement(const TXMLElement&) = default;
TXMLElement& TXMLElement::operator=(const TXMLElement&) = default;

TXMLElement TXMLElement::Create(const std::string& AName) {
  TXMLElement element;
  element.FImpl = std::make_shared<TImpl>();
  element.FImpl->Node = element.FImpl->Doc.append_child(AName.c_str());
  return element;
}

TXMLElement TXMLElement::Parse(const std::string& AText) {
  TXMLElement element;
  element.FImpl = std::make_shared<TImpl>();
  element.FImpl->Doc.load_buffer(AText.data(), AText.size(), pugi::parse_default,
                                 pugi::encoding_utf8);
  element.FImpl->Node = element.FImpl->Doc.document_element();
  // Failing here means Parse never returns a null element.
  if (!element.FImpl->Node) throw EClientError("XML format error: root not found!");
  return element;
}

bool TXMLElement::IsNull() const { return !FImpl || !FImpl->Node; }

std::string TXMLElement::Name() const { return IsNull() ? "" : FImpl->Node.name(); }

bool TXMLElement::HasAttribute(const std::string& AName) const {
  return !IsNull() && FImpl->Node.attribute(AName.c_str());
}

std::string TXMLElement::Attribute(const std::string& AName) const {
  // pugixml gives a null attribute for an unknown name, and its value is an empty string, so
  // absent and empty look alike here; HasAttribute tells them apart.
  return IsNull() ? "" : FImpl->Node.attribute(AName.c_str()).value();
}

void TXMLElement::SetAttribute(const std::string& AName, const std::string& AValue) {
  if (IsNull()) throw EClientError("XML element is not assigned");
  // An existing attribute is changed in place and so keeps its position; only a new one goes to
  // the end.
  pugi::xml_attribute attribute = FImpl->Node.attribute(AName.c_str());
  if (!attribute) attribute = FImpl->Node.append_attribute(AName.c_str());
  attribute.set_value(AValue.c_str());
}

std::vector<std::string> TXMLElement::AttributeNames() const {
  std::vector<std::string> names;
  if (!IsNull())
    for (pugi::xml_attribute attribute : FImpl->Node.attributes())
      names.push_back(attribute.name());
  return names;
}

std::string TXMLElement::XML() const {
  if (IsNull()) return "";
  std::ostringstream out;
  FImpl->Node.print(out, "", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}
