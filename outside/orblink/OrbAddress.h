// CORBA object addresses of the bridge and the reference server: corbaloc
// texts ("corbaloc:iiop:1.2@host:port/Key") read into their parts, and
// stringified object references (IOR) written for SSL and read back for the
// addresses they hold. Plain code without the ORB: CDR encapsulations in
// big-endian order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace orblink {

// A text that is not a valid address; what() names the fault.
class EOrbAddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One IIOP address of a corbaloc text.
struct TIiopAddress {
  uint8_t Major = 1;  // GIOP version, 1.0 when the text gives none
  uint8_t Minor = 0;
  std::string Host;      // a name or an IPv4 address; an IPv6 address without brackets
  uint16_t Port = 2809;  // the standard port when the text gives none
};

// A corbaloc text: its addresses (alternatives, in order) and the object key.
struct TCorbaLoc {
  std::vector<TIiopAddress> Addresses;
  std::string Key;  // the key's bytes, %-escapes decoded
};

// Reads "corbaloc:" address[,address...] "/" key, where an address is
// "iiop:" or ":" followed by [major.minor@]host[:port], the host possibly an
// IPv6 address in brackets. Fails with EOrbAddressError for anything else
// (another protocol, an empty host, a bad port or version, a bad escape).
TCorbaLoc ParseCorbaLoc(const std::string& AText);

// The SSL transport's component of an IIOP profile (TAG_SSL_SEC_TRANS).
inline constexpr uint32_t kTagSslSecTrans = 20;

// A stringified object reference ("IOR:" and hexadecimal digits) of the
// repository id, with one IIOP profile per address of ALoc whose plain port
// is 0 and whose SSL component carries the address's port: the object is
// reached over SSL only.
std::string MakeSslIor(const std::string& ARepositoryId, const TCorbaLoc& ALoc);

// One address an object reference holds.
struct TIorAddress {
  std::string Host;
  uint16_t Port = 0;     // the plain port; 0 when the object has none
  uint16_t SslPort = 0;  // the SSL port; 0 when the profile has no SSL component
};

// The IIOP addresses of a stringified object reference, in profile order.
// Fails with EOrbAddressError for a text that is not a well-formed IOR.
std::vector<TIorAddress> ReadIorAddresses(const std::string& AIor);

}  // namespace orblink
