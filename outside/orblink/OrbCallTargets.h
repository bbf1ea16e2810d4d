// Where a call of a server object may go, and what its failures there say:
// the addresses of a location as targets of their own, and the decisions of
// the call between them (go on to the next address, or give up, and with
// which result code).
#pragma once

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>
#include <vector>

#include "outside/orblink/OrbAddress.h"
#include "outside/orblink/OrbSsl.h"

namespace orblink {

// One address a call may go to: its name in messages, the host (and port)
// its server's certificate must be issued for (over SSL), and the reference.
struct TTarget {
  std::string Name;
  std::string Host;
  uint16_t Port = 0;
  CORBA::Object_var Object;
};

// "host:port" of an address, an IPv6 address in brackets.
std::string AddressName(const TIiopAddress& AAddress);

// The shorter of two limits in milliseconds, where 0 or less is none.
int32_t ShorterLimit(int32_t A, int32_t B);

// "<exception> (<minor code>)" of a system exception.
std::string Describe(const CORBA::SystemException& AError);

// Whether a call that failed with AError at ATarget may go on to the next
// address: a certificate failed its check (the server's SSL layer refused the
// connection before any call was read from it; a TLS 1.3 server whose
// verdict was lost is asked again), or nothing was sent. Notes why in AWhy
// and whether a certificate failed in ACertificate. AScope: the attempt's
// SSL scope, null without SSL.
bool NextAddress(const CORBA::TRANSIENT& AError, const TTarget& ATarget, TSslCallScope* AScope,
                 std::string& AWhy, bool& ACertificate);
bool NextAddress(const CORBA::COMM_FAILURE& AError, const TTarget& ATarget, TSslCallScope* AScope,
                 std::string& AWhy, bool& ACertificate);

// The result code and description of a call that no address served:
// kCertificateRefused when a certificate failed at every address (trying
// again cannot help), else kNoConnection; each address named with its
// failure (AFailures and ACertificate in the order of ATargets).
struct TCallFailure {
  int32_t Code;
  std::string Message;
};
TCallFailure FailureAtEveryAddress(const std::vector<TTarget>& ATargets,
                                   const std::vector<std::string>& AFailures,
                                   const std::vector<char>& ACertificate);

}  // namespace orblink
