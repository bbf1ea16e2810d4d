/*
 * Converts CORBA addresses between corbaloc text, parsed parts and stringified references. Parsing
 * cuts a text into hosts, ports and an object key; writing wraps these into a hexadecimal IOR;
 * reading takes an IOR apart again for its hosts and ports. Encapsulations nest: the SSL component
 * lies inside a profile and the profile inside the reference, each with its own byte-order flag
 * and its own origin for alignment. Malformed input ends in EOrbAddressError at the level that
 * meets it.
 */
#include "outside/orblink/OrbAddress.h"

#include <cctype>
#include <string_view>

namespace orblink {
namespace {

constexpr uint32_t kTagInternetIop = 0;
// Integrity, confidentiality, trust in the target and in the client.
constexpr uint16_t kSslAssociationOptions = 0x0066;

// Returns -1 for a character that is no hexadecimal digit; callers test for that before they
// combine two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeKey(const std::string& AText) {
  std::string key;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      key += AText[i];
      continue;
    }
    // Two characters must follow the percent sign: "a%2Fb" gives "a/b", while "a%2" fails on the
    // length test before a digit is read past the end.
    if (i + 2 >= AText.size() || HexValue(AText[i + 1]) < 0 || HexValue(AText[i + 2]) < 0)
      throw EOrbAddressError("bad escape in the object key \"" + AText + "\"");
    key += static_cast<char>(HexValue(AText[i + 1]) * 16 + HexValue(AText[i + 2]));
    // Skips the two digits, so decoded output is not decoded again: "%2541" gives "%41".
    i += 2;
  }
  return key;
}

// A decimal number of at most AMax; false for anything else.
bool ReadNumber(const std::string& AText, unsigned AMax, unsigned& AValue) {
  // Five digits are enough for 65535 and keep the sum at 99999 or less, so it cannot overflow
  // before it is compared with AMax.
  if (AText.empty() || AText.size() > 5) return false;
  AValue = 0;
  for (char c : AText) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    AValue = AValue * 10 + static_cast<unsigned>(c - '0');
  }
  return AValue <= AMax;
}

// Cuts the protocol, version, host and port off the text from left to right. "iiop:1.2@[::1]:2810"
// gives version 1.2, host "::1" and port 2810. AWhole serves only the error messages.
TIiopAddress ParseAddress(const std::string& AText, const std::string& AWhole) {
  const auto fail = [&](const std::string& AWhat) -> EOrbAddressError {
    return EOrbAddressError(AWhat + " in \"" + AWhole + "\"");
  };
  std::string rest;
  if (AText.rfind("iiop:", 0) == 0)
    rest = AText.substr(5);
  else if (AText.rfind(":", 0) == 0)
    rest = AText.substr(1);
  else
    throw fail("not an IIOP address \"" + AText + "\"");
  TIiopAddress address;
  const size_t at = rest.find('@');
  if (at != std::string::npos) {
    const std::string version = rest.substr(0, at);
    const size_t dot = version.find('.');
    unsigned major = 0, minor = 0;
    // Accepts 1.0 to 1.3. The split is at the first dot, so "1.2.3" leaves "2.3" as the minor
    // part, which fails as a number.
    if (dot == std::string::npos || !ReadNumber(version.substr(0, dot), 1, major) ||
        !ReadNumber(version.substr(dot + 1), 3, minor) || major != 1)
      throw fail("bad IIOP version \"" + version + "\"");
    address.Major = static_cast<uint8_t>(major);
    address.Minor = static_cast<uint8_t>(minor);
    rest = rest.substr(at + 1);
  }
  std::string port;
  // Brackets are handled first because the colons inside an IPv6 address would otherwise be taken
  // for the one before the port.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) throw fail("unclosed IPv6 address");
    address.Host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') throw fail("text after an IPv6 address");
    if (!rest.empty()) port = rest.substr(1);
    // An empty port text means "none given" further down, so a lone colon must be refused here or
    // it would silently select the default port.
    if (rest == ":") throw fail("empty port");
  } else {
    const size_t colon = rest.find(':');
    address.Host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) throw fail("empty port");
    }
  }
  if (address.Host.empty()) throw fail("empty host");
  unsigned number = 0;
  if (!port.empty()) {
    // Port 0 is refused; without a port the structure's default stays.
    if (!ReadNumber(port, 65535, number) || number == 0) throw fail("bad port \"" + port + "\"");
    address.Port = static_cast<uint16_t>(number);
  }
  return address;
}

// A CDR encapsulation written in big-endian order; alignment counts from its
// first byte (the byte-order flag).
class TCdrWriter {
 public:
  TCdrWriter() { FBytes.push_back(0); }  // big-endian
  void Octet(uint8_t AValue) { FBytes.push_back(static_cast<char>(AValue)); }
  void UShort(uint16_t AValue) {
    Align(2);
    Octet(AValue >> 8);
    Octet(AValue & 0xFF);
  }
  // Writes the highest byte first, after padding to a multiple of four. Directly after the flag
  // byte that means three zero bytes.
  void ULong(uint32_t AValue) {
    Align(4);
    for (int shift = 24; shift >= 0; shift -= 8) Octet((AValue >> shift) & 0xFF);
  }
  // The length includes the closing zero: "abc" is written as length 4 and four bytes.
  void String(const std::string& AText) {
    ULong(static_cast<uint32_t>(AText.size() + 1));
    FBytes += AText;
    Octet(0);
  }
  void Octets(const std::string& ABytes) {
    ULong(static_cast<uint32_t>(ABytes.size()));
    FBytes += ABytes;
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  void Align(size_t AUnit) {
    while (FBytes.size() % AUnit) Octet(0);
  }
  std::string FBytes;
};

// Reads over bytes that the caller keeps alive while it reads.
class TCdrReader {
 public:
  // Reading the flag moves the position to 1, so alignment counts the flag here just as it does in
  // the writer.
  explicit TCdrReader(std::string_view ABytes) : FBytes(ABytes) { FLittle = Octet() != 0; }
  uint8_t Octet() {
    Need(1);
    return static_cast<uint8_t>(FBytes[FPos++]);
  }
  uint16_t UShort() { return static_cast<uint16_t>(Number(2)); }
  uint32_t ULong() { return static_cast<uint32_t>(Number(4)); }
  std::string Octets() {
    const uint32_t size = ULong();
    Need(size);
    std::string bytes(FBytes.substr(FPos, size));
    FPos += size;
    return bytes;
  }
  std::string String() {
    std::string text = Octets();
    if (text.empty() || text.back() != '\0') throw EOrbAddressError("malformed string in an IOR");
    text.pop_back();
    return text;
  }

 private:
  // Skips padding, then builds the value from its highest byte down; for little-endian data it
  // walks the bytes backwards. Big-endian 0A F9 and little-endian F9 0A both give 2809.
  uint64_t Number(size_t ASize) {
    while (FPos % ASize) Octet();
    Need(ASize);
    uint64_t value = 0;
    for (size_t i = 0; i < ASize; ++i) {
      const uint8_t b = static_cast<uint8_t>(FBytes[FPos + (FLittle ? ASize - 1 - i : i)]);
      value = value << 8 | b;
    }
    FPos += ASize;
    return value;
  }
  void Need(size_t ACount) {
    // The position never passes the end, so the subtraction cannot wrap. Adding a huge length from
    // the data to the position could.
    if (ACount > FBytes.size() - FPos) throw EOrbAddressError("truncated IOR");
  }
  std::string_view FBytes;
  size_t FPos = 0;
  bool FLittle = false;
};

// The result is eight bytes: the flag, one padding byte and three 16-bit numbers.
std::string SslComponent(uint16_t APort) {
  TCdrWriter data;
  data.UShort(kSslAssociationOptions);  // what the target supports
  data.UShort(kSslAssociationOptions);  // what it requires
  data.UShort(APort);
  return data.Bytes();
}

std::string IiopProfile(const TIiopAddress& AAddress, const std::string& AKey) {
  TCdrWriter body;
  body.Octet(AAddress.Major);
  // Components need IIOP 1.1 at least: the profile says 1.2 when the
  // address asked for less.
  body.Octet(AAddress.Minor < 1 ? 2 : AAddress.Minor);
  body.String(AAddress.Host);
  body.UShort(0);  // no plain port: SSL only
  body.Octets(AKey);
  // One component follows: its tag, then its data as a counted encapsulation.
  body.ULong(1);
  body.ULong(kTagSslSecTrans);
  body.Octets(SslComponent(AAddress.Port));
  return body.Bytes();
}

}  // namespace

TCorbaLoc ParseCorbaLoc(const std::string& AText) {
  static const std::string kPrefix = "corbaloc:";
  if (AText.size() < kPrefix.size() ||
      !std::equal(kPrefix.begin(), kPrefix.end(), AText.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    throw EOrbAddressError("not a corbaloc address \"" + AText + "\"");
  const std::string rest = AText.substr(kPrefix.size());
  // The first slash ends the address list, so later slashes belong to the key.
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) throw EOrbAddressError("no object key in \"" + AText + "\"");
  TCorbaLoc loc;
  loc.Key = DecodeKey(rest.substr(slash + 1));
  if (loc.Key.empty()) throw EOrbAddressError("empty object key in \"" + AText + "\"");
  const std::string list = rest.substr(0, slash);
  size_t start = 0;
  while (true) {
    const size_t comma = list.find(',', start);
    // After the last comma the count is larger than the text, and substr stops at its end. An
    // empty list still reaches ParseAddress once and fails there.
    loc.Addresses.push_back(ParseAddress(list.substr(start, comma - start), AText));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return loc;
}

std::string MakeSslIor(const std::string& ARepositoryId, const TCorbaLoc& ALoc) {
  TCdrWriter ior;
  ior.String(ARepositoryId);
  ior.ULong(static_cast<uint32_t>(ALoc.Addresses.size()));
  for (const TIiopAddress& address : ALoc.Addresses) {
    ior.ULong(kTagInternetIop);
    ior.Octets(IiopProfile(address, ALoc.Key));
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "IOR:";
  // The digits cover the encapsulation's flag byte too, so the text begins with "IOR:00".
  for (unsigned char c : ior.Bytes()) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::vector<TIorAddress> ReadIorAddresses(const std::string& AIor) {
  // The prefix has four characters, so an even total length means complete digit pairs, and the
  // loop may read the character after i.
  if (AIor.rfind("IOR:", 0) != 0 || AIor.size() % 2 != 0)
    throw EOrbAddressError("not a stringified object reference");
  std::string bytes;
  for (size_t i = 4; i < AIor.size(); i += 2) {
    const int high = HexValue(AIor[i]), low = HexValue(AIor[i + 1]);
    if (high < 0 || low < 0) throw EOrbAddressError("not a stringified object reference");
    bytes += static_cast<char>(high * 16 + low);
  }
  // The reader only views its bytes, so each buffer here is a named variable that outlives its
  // reader.
  TCdrReader ior(bytes);
  ior.String();  // repository id
  std::vector<TIorAddress> addresses;
  for (uint32_t profiles = ior.ULong(); profiles > 0; --profiles) {
    const uint32_t tag = ior.ULong();
    const std::string data = ior.Octets();
    // The profile's data has already been consumed, so skipping leaves the reader at the next tag.
    if (tag != kTagInternetIop) continue;
    TCdrReader body(data);
    const uint8_t major = body.Octet(), minor = body.Octet();
    TIorAddress address;
    address.Host = body.String();
    address.Port = body.UShort();
    body.Octets();  // object key
    // A version 1.0 profile ends after the object key and has no component list; its SSL port
    // stays 0.
    if (major == 1 && minor >= 1) {
      for (uint32_t components = body.ULong(); components > 0; --components) {
        const uint32_t componentTag = body.ULong();
        const std::string component = body.Octets();
        if (componentTag != kTagSslSecTrans) continue;
        TCdrReader ssl(component);
        // The two option fields before the port are read only to get past them.
        ssl.UShort();
        ssl.UShort();
        address.SslPort = ssl.UShort();
      }
    }
    addresses.push_back(address);
  }
  return addresses;
}

}  // namespace orblink
