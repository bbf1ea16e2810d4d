// The SSL context of omniORB's SSL transport made from PEM texts held in
// memory (nothing is written to disk): the authorities a peer's certificate
// must come from, our own certificate with its chain, and its private key,
// possibly encrypted with a password. As a client the context checks the
// server's certificate against the authorities and against the host the
// call is made to, and notes which certificate failed which check for the
// call that ran into it (TSslCallScope).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orblink {

struct TSslTexts {
  std::string Certificate;  // our certificate (PEM), followed by its chain
  std::string PrivateKey;   // its key (PEM), possibly encrypted
  std::string Password;     // the key's password; empty for a key in the clear
  std::string Authorities;  // trusted authorities (PEM)

  bool operator==(const TSslTexts&) const = default;
};

// Which side of the connections the context serves.
enum class TSslRole {
  // Requires authorities and checks every server's certificate.
  Client,
  // Requires a client certificate of the authorities when there are any,
  // asks for none otherwise.
  Server,
};

// A certificate cannot be checked or failed its check; what() says which.
class ESslCertificateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the texts into a scratch context; fails with ESslCertificateError
// for a client without authorities (it could trust no server) and with
// std::runtime_error naming what OpenSSL refused (a text that is no PEM, a
// wrong password, a key that does not fit the certificate).
void CheckSslTexts(const TSslTexts& ATexts, TSslRole ARole);

// Checks the texts (failing as CheckSslTexts) and installs an SSL context
// made of them as the transport's context (sslContext::singleton), which the
// next ORB_init sets up.
void InstallSslContext(const TSslTexts& ATexts, TSslRole ARole);

// Removes the installed context after the ORB was destroyed (the next
// ORB_init then has no SSL transport).
void RemoveSslContext();

// With the installed client context, asks the TLS 1.3 server at
// AHost:APort once more for its verdict on our certificate, which the
// connection of the call running on this thread did not get to read (see
// TSslCallScope::CertificateUnanswered); a refusal is noted in the thread's
// scope. Waits at most AWaitMs. Call only while the ORB is held.
void AskCertificateVerdict(const std::string& AHost, uint16_t APort, int AWaitMs);

// One attempt of a call on this thread over SSL with a client context: the
// host (a name or an address) the server's certificate must be issued for,
// and what the connections made meanwhile noted when a certificate failed.
// A connection made while no scope is open on its thread is refused. Scopes
// do not nest.
class TSslCallScope {
 public:
  // AHost: the host of the address called; ACheckHost false: the server's
  // certificate need not name it.
  TSslCallScope(std::string AHost, bool ACheckHost);
  ~TSslCallScope();
  TSslCallScope(const TSslCallScope&) = delete;
  TSslCallScope& operator=(const TSslCallScope&) = delete;

  // Which certificate failed which check; "" when none did.
  const std::string& Failure() const { return FFailure; }

  // For the callbacks of the SSL layer (this thread's scope, or null).
  static TSslCallScope* Current();
  const std::string& Host() const { return FHost; }
  bool CheckHost() const { return FCheckHost; }
  // Keeps the first failure noted.
  void Note(const std::string& AFailure);
  // True while a TLS 1.3 server that asked for our certificate has had it
  // (the handshake is done on our side) but has sent nothing since: its
  // verdict on the certificate is still to come.
  bool CertificateUnanswered() const { return FCertificateUnanswered; }
  void SetCertificateUnanswered(bool AValue) { FCertificateUnanswered = AValue; }

 private:
  std::string FHost;
  bool FCheckHost;
  std::string FFailure;
  bool FCertificateUnanswered = false;
};

}  // namespace orblink

namespace orblink {

// Routes omniORB's log lines to standard error, less the note that the SSL
// transport is off for want of a context (the usual case of an ORB started
// without SSL). Call before ORB_init.
void InstallOrbLog();

}  // namespace orblink
