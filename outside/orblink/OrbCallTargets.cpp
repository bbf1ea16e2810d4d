/*
 * Decides after a failed CORBA call whether another address may be tried, and words the failure.
 * Another address is allowed when the connection did not come about or the certificate check
 * failed; otherwise the request may already have reached the server. The reason and certificate
 * flag found for each address are what FailureAtEveryAddress merges into one result.
 */
#include "outside/orblink/OrbCallTargets.h"

#include <algorithm>

#include "contract/OrbLinkIntf.h"

namespace orblink {
namespace {

// How long a TLS 1.3 server may take to give its verdict on our certificate
// when it is asked again.
constexpr int kVerdictWaitMs = 3000;

// Connecting failed: nothing was sent, so another address may be tried.
bool NothingSent(const CORBA::TRANSIENT& AError) {
  return AError.minor() == omni::TRANSIENT_ConnectFailed ||
         AError.minor() == omni::TRANSIENT_NoUsableProfile;
}
// The connection may have broken after the request went out, and a repeat could run the call
// twice.
bool NothingSent(const CORBA::COMM_FAILURE&) { return false; }

template <class E>
bool Next(const E& AError, const TTarget& ATarget, TSslCallScope* AScope, std::string& AWhy,
          bool& ACertificate) {
  // In TLS 1.3 the client can finish its handshake before the server has judged the client's
  // certificate. The verdict is therefore asked for first, and the scope's failure is read again
  // afterwards.
  if (AScope && AScope->Failure().empty() && AScope->CertificateUnanswered())
    AskCertificateVerdict(ATarget.Host, ATarget.Port, kVerdictWaitMs);
  ACertificate = AScope && !AScope->Failure().empty();
  if (ACertificate) {
    AWhy = AScope->Failure();
    return true;
  }
  AWhy = Describe(AError);
  return NothingSent(AError);
}

}  // namespace

std::string AddressName(const TIiopAddress& AAddress) {
  // A colon in the host marks an IPv6 address: "::1" with port 2810 becomes "[::1]:2810".
  const bool v6 = AAddress.Host.find(':') != std::string::npos;
  return (v6 ? "[" + AAddress.Host + "]" : AAddress.Host) + ":" + std::to_string(AAddress.Port);
}

// Zero or less counts as not set: 0 and 500 give 500, 300 and -1 give 300.
int32_t ShorterLimit(int32_t A, int32_t B) {
  if (A <= 0) return B;
  return B <= 0 ? A : std::min(A, B);
}

std::string Describe(const CORBA::SystemException& AError) {
  const char* minor = AError.NP_minorString();
  return std::string(AError._name()) + " (" +
         (minor ? std::string(minor) : "minor " + std::to_string(AError.minor())) + ")";
}

bool NextAddress(const CORBA::TRANSIENT& AError, const TTarget& ATarget, TSslCallScope* AScope,
                 std::string& AWhy, bool& ACertificate) {
  return Next(AError, ATarget, AScope, AWhy, ACertificate);
}

bool NextAddress(const CORBA::COMM_FAILURE& AError, const TTarget& ATarget, TSslCallScope* AScope,
                 std::string& AWhy, bool& ACertificate) {
  return Next(AError, ATarget, AScope, AWhy, ACertificate);
}

TCallFailure FailureAtEveryAddress(const std::vector<TTarget>& ATargets,
                                   const std::vector<std::string>& AFailures,
                                   const std::vector<char>& ACertificate) {
  std::string list;
  for (size_t i = 0; i < ATargets.size(); ++i)
    list += (i ? "; " : "") + ATargets[i].Name + ": " + AFailures[i];
  // One address that failed for another reason is enough to report a missing connection instead.
  if (std::all_of(ACertificate.begin(), ACertificate.end(), [](char c) { return c != 0; }))
    return {OrbLink::kCertificateRefused, "The certificate check failed at " + list};
  return {OrbLink::kNoConnection, "Cannot connect to " + list};
}

}  // namespace orblink
