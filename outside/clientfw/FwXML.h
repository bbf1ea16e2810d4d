// XML elements for plug-ins: documents of one element with attributes, as
// the client's editors and requests use them. Attributes keep the order in
// which they were first set.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "outside/clientfw/FwBase.h"

class CLIENTFW_API TXMLElement {
 public:
  // No element (IsNull).
  TXMLElement();
  ~TXMLElement();
  TXMLElement(const TXMLElement&);
  TXMLElement& operator=(const TXMLElement&);

  // A new element of that name, alone in a new document.
  static TXMLElement Create(const std::string& AName);
  // The root element of the XML text; fails with EClientError "XML format
  // error: root not found!" when the text has none (or is not XML).
  static TXMLElement Parse(const std::string& AText);

  // True when this holds no element.
  bool IsNull() const;
  // The element's name.
  std::string Name() const;
  // True when the element has the attribute (name compared exactly).
  bool HasAttribute(const std::string& AName) const;
  // The attribute's value; "" when it is absent.
  std::string Attribute(const std::string& AName) const;
  // Sets the attribute, adding it after the others when it is new.
  void SetAttribute(const std::string& AName, const std::string& AValue);
  // The attributes' names in document order.
  std::vector<std::string> AttributeNames() const;
  // The element's XML text, without declaration, indentation or line breaks.
  std::string XML() const;

 private:
  struct TImpl;
  std::shared_ptr<TImpl> FImpl;
};
