// What every part of the reference application server shares: the reply to
// one request, independent of the front end that carries it, and the small
// writers of reply texts.
#pragma once

#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/XMLUtils.h"

// One reply: its text, whether the front end should break the connection in
// the middle of it instead (a fault a test asked for), and name=value items
// for the request log.
struct TAppReply {
  TAppReply() = default;
  // A reply of that text.
  TAppReply(std::string AText) : Text(std::move(AText)) {}
  std::string Text;
  bool Drop = false;
  std::vector<std::pair<std::string, std::string>> LogItems;
};

// An "error:" reply with a server error document carrying the message.
std::string ServerErrorReply(const std::string& AMessage);

// The text as CDATA sections ("]]>" inside is split across two sections).
std::string XmlCData(const std::string& AText);

// The attribute's text, "" when absent.
inline std::string Attr(const pugi::xml_node& ANode, const char* AName) {
  return ANode.attribute(AName).as_string();
}
