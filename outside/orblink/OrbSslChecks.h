// The checks a client context of the SSL transport makes on the server's
// side of a connection, and the notes they leave for the call that made it
// (TSslCallScope): the server's certificate against the authorities and the
// host called, and the alerts with which a server refuses our certificate.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

namespace orblink {

// The verify callback (SSL_CTX_set_verify): keeps OpenSSL's verdict on each
// certificate of the server's chain and adds the host check on the server's
// own one; notes the first failure in the thread's scope. Refuses every
// connection made outside a scope.
int VerifyServerCertificate(int AOk, X509_STORE_CTX* AStore);

// The info callback (SSL_CTX_set_info_callback): notes a fatal alert about
// certificates that the server sends, naming our certificate, and whether a
// TLS 1.3 server's verdict on our certificate is still to come.
void NoteServerAlert(const SSL* ASsl, int AWhere, int AValue);

// Asks a TLS 1.3 server whose verdict on our certificate never came (the
// connection broke before it could be read) for it once more: a connection
// of its own with the transport's context to AHost:APort, the handshake, and
// a wait of at most AWait for the server's first record without sending
// anything. A refusal is noted in the thread's scope by the callbacks;
// anything else (acceptance, no answer, no connection) notes nothing.
void ProbeCertificateVerdict(SSL_CTX* AContext, const std::string& AHost, uint16_t APort,
                             int AWaitMs);

// "subject <name>, issuer <name>" of a certificate ("no certificate" for null).
std::string DescribeCertificate(const X509* ACertificate);

// True when the certificate is issued for the host: an address (IPv4 or
// IPv6) against the certificate's IP addresses, a name against its DNS
// names, or against its common name when it has no DNS name.
bool CertificateNamesHost(X509* ACertificate, const std::string& AHost);

}  // namespace orblink
