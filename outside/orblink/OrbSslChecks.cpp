/*
 * Judges a server's certificate during the handshake and turns a failure into text for the call
 * that made the connection. OpenSSL's callbacks take no argument for the call, so they find it
 * through a thread-local pointer which a TSslCallScope sets when built and clears when destroyed;
 * the handshake therefore has to run on the thread that opened the scope. The verify callback
 * decides whether the handshake goes on, while the info callback only watches it and leaves notes.
 * The scope keeps the first note, so the earliest cause is the one reported.
 */
#include "outside/orblink/OrbSslChecks.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

#include "outside/orblink/OrbSsl.h"

namespace orblink {
namespace {

// The scope of this thread: a plain pointer, so that threads that never
// open one need nothing of this library's.
thread_local TSslCallScope* currentScope = nullptr;

// Prints the name into a memory BIO, which owns the bytes, so they are copied into the string
// before the BIO is freed. A null name or a failed print gives "?", a name without parts
// "(empty)".
std::string NameText(const X509_NAME* AName) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || !AName || X509_NAME_print_ex(bio.get(), AName, 0, XN_FLAG_RFC2253) < 0) return "?";
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string("(empty)");
}

// The DNS names and addresses of the certificate, and its common name.
std::string IssuedFor(X509* ACertificate) {
  std::vector<std::string> names;
  // Decoded into a new list that is freed below; null when the extension is absent, which the loop
  // condition and GENERAL_NAMES_free both accept.
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(ACertificate, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives, i);
    if (name->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = name->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                         static_cast<size_t>(ASN1_STRING_length(dns)));
    } else if (name->type == GEN_IPADD) {
      const ASN1_OCTET_STRING* ip = name->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = "?";
      const int length = ASN1_STRING_length(ip);
      // 4 bytes are an IPv4 address and 16 an IPv6 one; another length keeps the "?".
      if (length == 4 || length == 16)
        inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text);
      names.emplace_back(text);
    }
  }
  GENERAL_NAMES_free(alternatives);
  char common[256] = "";
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(ACertificate), NID_commonName, common,
                                sizeof common) > 0)
    names.emplace_back(std::string("common name ") + common);
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "no host" : text;
}

// Only numeric forms count and nothing is resolved; the 16 bytes of the buffer hold an address of
// either family.
bool IsAddress(const std::string& AHost) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, AHost.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, AHost.c_str(), buffer) == 1;
}

// Alerts by which a server refuses the certificate a client gave, or asks
// for one it did not give.
bool RefusesCertificate(int ADescription, bool AGaveOne) {
  switch (ADescription) {
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
    case SSL_AD_CERTIFICATE_REQUIRED:
      return true;
    case SSL_AD_HANDSHAKE_FAILURE:  // what TLS 1.2 says to a client without one
      // This alert is a general one, so it counts as a certificate matter only when we gave none.
      return !AGaveOne;
    default:
      return false;
  }
}

}  // namespace

TSslCallScope::TSslCallScope(std::string AHost, bool ACheckHost)
    : FHost(std::move(AHost)), FCheckHost(ACheckHost) {
  currentScope = this;
}

TSslCallScope::~TSslCallScope() {
  if (currentScope == this) currentScope = nullptr;
}

TSslCallScope* TSslCallScope::Current() { return currentScope; }

void TSslCallScope::Note(const std::string& AFailure) {
  if (FFailure.empty()) FFailure = AFailure;
}

std::string DescribeCertificate(const X509* ACertificate) {
  if (!ACertificate) return "no certificate";
  return "subject " + NameText(X509_get_subject_name(ACertificate)) + ", issuer " +
         NameText(X509_get_issuer_name(ACertificate));
}

bool CertificateNamesHost(X509* ACertificate, const std::string& AHost) {
  // Both checks return 1 for a match, 0 for a mismatch and a negative value for an error, so
  // comparing with 1 makes an error count as no match.
  if (IsAddress(AHost)) return X509_check_ip_asc(ACertificate, AHost.c_str(), 0) == 1;
  return X509_check_host(ACertificate, AHost.data(), AHost.size(), 0, nullptr) == 1;
}

int VerifyServerCertificate(int AOk, X509_STORE_CTX* AStore) {
  TSslCallScope* scope = TSslCallScope::Current();
  X509* certificate = X509_STORE_CTX_get_current_cert(AStore);
  const int depth = X509_STORE_CTX_get_error_depth(AStore);
  // The server's own certificate, whichever one of the chain is being checked now.
  const std::string which =
      "the server's certificate (" + DescribeCertificate(X509_STORE_CTX_get0_cert(AStore)) + ")";
  if (!AOk) {
    if (scope)
      scope->Note(which + " failed the check against the trusted authorities" +
                  (depth == 0 ? std::string()
                              : " at a certificate of its chain (" +
                                    DescribeCertificate(certificate) + ")") +
                  ": " + X509_verify_cert_error_string(X509_STORE_CTX_get_error(AStore)));
    return 0;
  }
  // Depth 0 is the server's own certificate; the ones above it name authorities, not the host.
  if (depth != 0) return 1;
  if (!scope) {  // no call to tell which host the certificate must name
    X509_STORE_CTX_set_error(AStore, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  if (!scope->CheckHost() || CertificateNamesHost(certificate, scope->Host())) return 1;
  // OpenSSL had accepted the certificate, so the reason has to be set here for the connection's
  // verify result to show the mismatch.
  X509_STORE_CTX_set_error(AStore, IsAddress(scope->Host()) ? X509_V_ERR_IP_ADDRESS_MISMATCH
                                                            : X509_V_ERR_HOSTNAME_MISMATCH);
  scope->Note(which + " failed the host check: it is issued for " + IssuedFor(certificate) +
              ", not for " + scope->Host());
  return 0;
}

void NoteServerAlert(const SSL* ASsl, int AWhere, int AValue) {
  TSslCallScope* scope = TSslCallScope::Current();
  if (!scope || SSL_is_server(ASsl)) return;
  if (AWhere & SSL_CB_LOOP) {
    const OSSL_HANDSHAKE_STATE state = SSL_get_state(ASsl);
    if (state == TLS_ST_CR_CERT_REQ && SSL_version(ASsl) == TLS1_3_VERSION)
      scope->SetCertificateUnanswered(true);  // from the end of the handshake on
    else if (state == TLS_ST_CR_SESSION_TICKET)
      scope->SetCertificateUnanswered(false);  // the server has gone on
  }
  // SSL_CB_READ_ALERT combines two bits, and testing for both leaves out the alerts we send
  // ourselves. AValue holds the level in its high byte and the description in the low one: 0x0230
  // is level 2 (fatal), description 48 (unknown CA).
  if ((AWhere & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (AValue >> 8) != SSL3_AL_FATAL) return;
  const X509* ours = SSL_get_certificate(ASsl);
  if (!RefusesCertificate(AValue & 0xFF, ours != nullptr)) return;
  const std::string alert = SSL_alert_desc_string_long(AValue);
  scope->Note(ours ? "the server refused our certificate (" + DescribeCertificate(ours) +
                         "): " + alert
                   : "the server asks for a client certificate and none was given: " + alert);
}

}  // namespace orblink
