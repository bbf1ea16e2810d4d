// Feeds arbitrary texts to the bridge's address readers: corbaloc addresses
// (from the connection settings) and stringified object references. A text
// is either refused with EOrbAddressError or read; findings are crashes,
// sanitizer reports, hangs, another exception, and an address that does not
// come back unchanged through the SSL object reference written for it.
// The first byte chooses: even, a corbaloc text; odd, an IOR (the rest as
// bytes, written in hexadecimal after "IOR:").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "outside/orblink/OrbAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    orblink::TCorbaLoc loc;
    try {
      loc = orblink::ParseCorbaLoc(rest);
    } catch (const orblink::EOrbAddressError&) {
      return 0;
    }
    const auto addresses =
        orblink::ReadIorAddresses(orblink::MakeSslIor("IDL:OrbServer/TransactEngine:1.0", loc));
    if (addresses.size() != loc.Addresses.size()) std::abort();
    for (size_t i = 0; i < addresses.size(); ++i)
      if (addresses[i].Host != loc.Addresses[i].Host || addresses[i].Port != 0 ||
          addresses[i].SslPort != loc.Addresses[i].Port)
        std::abort();
    return 0;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string ior = "IOR:";
  for (unsigned char c : rest) {
    ior += kDigits[c >> 4];
    ior += kDigits[c & 15];
  }
  try {
    orblink::ReadIorAddresses(ior);
  } catch (const orblink::EOrbAddressError&) {
  }
  return 0;
}
