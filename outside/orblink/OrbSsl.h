// The SSL context of omniORB's SSL transport made from PEM texts held in
// memory (nothing is written to disk): the authorities a peer's certificate
// must come from, our own certificate with its chain, and its private key,
// possibly encrypted with a password.
#pragma once

#include <string>

namespace orblink {

struct TSslTexts {
  std::string Certificate;             // our certificate (PEM), followed by its chain
  std::string PrivateKey;              // its key (PEM), possibly encrypted
  std::string Password;                // the key's password; empty for a key in the clear
  std::string Authorities;             // trusted authorities (PEM); empty: peers are not checked
  bool RequirePeerCertificate = true;  // a peer without a certificate is refused

  bool operator==(const TSslTexts&) const = default;
};

// Loads the texts into a scratch context; fails with std::runtime_error
// naming what OpenSSL refused (a text that is no PEM, a wrong password, a key
// that does not fit the certificate).
void CheckSslTexts(const TSslTexts& ATexts);

// Checks the texts (failing as CheckSslTexts) and installs an SSL context
// made of them as the transport's context (sslContext::singleton), which the
// next ORB_init sets up.
void InstallSslContext(const TSslTexts& ATexts);

// Removes the installed context after the ORB was destroyed (the next
// ORB_init then has no SSL transport).
void RemoveSslContext();

}  // namespace orblink

namespace orblink {

// Routes omniORB's log lines to standard error, less the note that the SSL
// transport is off for want of a context (the usual case of an ORB started
// without SSL). Call before ORB_init.
void InstallOrbLog();

}  // namespace orblink
