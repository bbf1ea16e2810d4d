// What every part of the reference application server shares: the reply to
// one request, independent of the front end that carries it, and the small
// writers of reply texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

// How the HTTP front end sends a reply (faults a test asks for; the other
// front ends send every reply whole).
enum class TAppPace {
  Whole,    // at once
  Trickle,  // one byte a second, as over a dying line
  Stall,    // its first bytes, then nothing while the client waits (at most a minute)
  Flood     // Text, then FloodBytes of "A", then FloodTail: far more than asked for
};

// One reply: its text, whether the front end should break the connection in
// the middle of it instead or send it at another pace (faults a test asked
// for), and name=value items for the request log.
struct TAppReply {
  TAppReply() = default;
  // A reply of that text.
  TAppReply(std::string AText) : Text(std::move(AText)) {}
  std::string Text;
  bool Drop = false;
  TAppPace Pace = TAppPace::Whole;
  size_t FloodBytes = 0;  // Flood: the bytes between Text and FloodTail
  std::string FloodTail;
  std::vector<std::pair<std::string, std::string>> LogItems;
};

// An "error:" reply: the prefix, then the server error document
// <ERROR code="1"><MESSAGE>(the message in CDATA)</MESSAGE></ERROR>.
std::string ServerErrorReply(const std::string& AMessage);

// "gzipv2" and one gzip member of ABytes bytes, the first ARandom of them
// pseudo-random (they do not pack), the rest zeros (a thousand times smaller
// on the wire), whose trailer gives their CRC-32 and length, or with ALie a
// length of 1000 and no CRC: a decompression bomb for the tests of a
// client's reply bounds. Made once per kind and kept; any thread.
std::string PackedZeros(uint64_t ABytes, bool ALie, uint64_t ARandom = 0);

// The text as CDATA sections ("]]>" inside is split across two sections).
std::string XmlCData(const std::string& AText);

// The text for an attribute value in double quotes: "&", "<", ">" and the
// quote as entities, carriage return, line feed and tab as character
// references, so that a reader gets them back as they were.
std::string XmlAttr(const std::string& AText);

// Appends the bytes in base64 (RFC 4648, with "=" padding, no line breaks).
void AppendBase64(const char* AData, size_t ASize, std::string& AOut);

// The attribute's text, "" when absent.
inline std::string Attr(const pugi::xml_node& ANode, const char* AName) {
  return ANode.attribute(AName).as_string();
}
