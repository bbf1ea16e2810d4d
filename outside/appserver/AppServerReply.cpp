#include "outside/appserver/AppServerReply.h"

#include <cstdint>

std::string ServerErrorReply(const std::string& AMessage) {
  return "error:<ERROR code=\"1\"><MESSAGE>" + XmlCData(AMessage) + "</MESSAGE></ERROR>";
}

std::string XmlCData(const std::string& AText) {
  std::string out = "<![CDATA[";
  size_t start = 0;
  for (size_t found; (found = AText.find("]]>", start)) != std::string::npos; start = found + 2)
    out += AText.substr(start, found + 2 - start) + "]]><![CDATA[";
  return out + AText.substr(start) + "]]>";
}

std::string XmlAttr(const std::string& AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    switch (c) {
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

void AppendBase64(const char* AData, size_t ASize, std::string& AOut) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* in = reinterpret_cast<const unsigned char*>(AData);
  const size_t start = AOut.size();
  AOut.resize(start + (ASize + 2) / 3 * 4);
  char* out = AOut.data() + start;
  size_t i = 0;
  for (; i + 3 <= ASize; i += 3, out += 4) {
    const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out[0] = kDigits[group >> 18];
    out[1] = kDigits[(group >> 12) & 63];
    out[2] = kDigits[(group >> 6) & 63];
    out[3] = kDigits[group & 63];
  }
  if (i < ASize) {
    const bool two = i + 1 < ASize;
    const uint32_t group = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
    out[0] = kDigits[group >> 18];
    out[1] = kDigits[(group >> 12) & 63];
    out[2] = two ? kDigits[(group >> 6) & 63] : '=';
    out[3] = '=';
  }
}
