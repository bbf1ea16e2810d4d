#include "outside/orblink/OrbSsl.h"

#include <omniORB4/CORBA.h>
#include <omniORB4/sslContext.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "outside/orblink/OrbSslChecks.h"

namespace orblink {
namespace {

// The text of the last OpenSSL error, cleared from the queue.
std::string SslError(const std::string& AWhat) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "no details";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return AWhat + ": " + text;
}

struct TBioFree {
  void operator()(BIO* ABio) const { BIO_free(ABio); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;

TBio MemoryBio(const std::string& AText) {
  return TBio(BIO_new_mem_buf(AText.data(), static_cast<int>(AText.size())));
}

// Hands the key's password to OpenSSL.
int PasswordCallback(char* ABuffer, int ASize, int, void* AUser) {
  const auto* password = static_cast<const std::string*>(AUser);
  const int length = static_cast<int>(std::min<size_t>(password->size(), ASize));
  std::copy(password->data(), password->data() + length, ABuffer);
  return length;
}

void LoadAuthorities(SSL_CTX* ACtx, const std::string& AText) {
  if (AText.empty()) return;
  X509_STORE* store = SSL_CTX_get_cert_store(ACtx);
  TBio bio = MemoryBio(AText);
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    ++count;
  }
  ERR_clear_error();  // the end of the text reads as an error
  if (count == 0) throw std::runtime_error("SSL: no certificate among the trusted authorities");
}

void LoadCertificate(SSL_CTX* ACtx, const std::string& AText) {
  if (AText.empty()) return;
  TBio bio = MemoryBio(AText);
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  if (!cert) throw std::runtime_error(SslError("SSL: the certificate is no PEM certificate"));
  const int used = SSL_CTX_use_certificate(ACtx, cert);
  X509_free(cert);
  if (used != 1) throw std::runtime_error(SslError("SSL: the certificate is refused"));
  while (X509* chain = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    SSL_CTX_add_extra_chain_cert(ACtx, chain);  // the context takes it
  ERR_clear_error();
}

void LoadPrivateKey(SSL_CTX* ACtx, const std::string& AText, const std::string& APassword) {
  if (AText.empty()) return;
  TBio bio = MemoryBio(AText);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback,
                                          const_cast<std::string*>(&APassword));
  if (!key) throw std::runtime_error(SslError("SSL: the private key cannot be read"));
  const int used = SSL_CTX_use_PrivateKey(ACtx, key);
  EVP_PKEY_free(key);
  if (used != 1 || SSL_CTX_check_private_key(ACtx) != 1)
    throw std::runtime_error(SslError("SSL: the private key does not fit the certificate"));
}

void LoadAll(SSL_CTX* ACtx, const TSslTexts& ATexts) {
  LoadAuthorities(ACtx, ATexts.Authorities);
  LoadCertificate(ACtx, ATexts.Certificate);
  LoadPrivateKey(ACtx, ATexts.PrivateKey, ATexts.Password);
}

// The transport calls these while the ORB starts; the texts were checked
// before, so that nothing fails inside the ORB's start.
class TPemSslContext : public sslContext {
 public:
  TPemSslContext(TSslTexts ATexts, TSslRole ARole)
      : sslContext(nullptr, nullptr, nullptr), FTexts(std::move(ATexts)), FRole(ARole) {}

 protected:
  void set_CA() override {
    Quietly([&] { LoadAuthorities(get_SSL_CTX(), FTexts.Authorities); });
  }
  void set_certificate() override {
    Quietly([&] { LoadCertificate(get_SSL_CTX(), FTexts.Certificate); });
  }
  void set_privatekey() override {
    Quietly([&] { LoadPrivateKey(get_SSL_CTX(), FTexts.PrivateKey, FTexts.Password); });
  }
  int set_verify_mode() override {
    // A server without authorities asks for no client certificate; a
    // client always checks the server's (it has authorities).
    if (FRole == TSslRole::Server && FTexts.Authorities.empty()) return SSL_VERIFY_NONE;
    return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }

 private:
  // A failure here (checked texts cannot fail) leaves the context without
  // that part: the handshakes then fail, which the caller sees.
  template <class F>
  static void Quietly(F AStep) {
    try {
      AStep();
    } catch (const std::exception&) {
    }
  }
  TSslTexts FTexts;
  TSslRole FRole;
};

}  // namespace

void CheckSslTexts(const TSslTexts& ATexts, TSslRole ARole) {
  if (ARole == TSslRole::Client &&
      ATexts.Authorities.find_first_not_of(" \t\r\n") == std::string::npos)
    throw ESslCertificateError("no trusted authorities were given");
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  if (!ctx) throw std::runtime_error(SslError("SSL: no context"));
  LoadAll(ctx.get(), ATexts);
}

void InstallSslContext(const TSslTexts& ATexts, TSslRole ARole) {
  CheckSslTexts(ATexts, ARole);
  RemoveSslContext();
  // The callbacks serve every context the transport makes from here on.
  sslContext::verify_callback = ARole == TSslRole::Client ? VerifyServerCertificate : nullptr;
  sslContext::info_callback = ARole == TSslRole::Client ? NoteServerAlert : nullptr;
  sslContext::singleton = new TPemSslContext(ATexts, ARole);
}

void RemoveSslContext() {
  delete sslContext::singleton;
  sslContext::singleton = nullptr;
}

void AskCertificateVerdict(const std::string& AHost, uint16_t APort, int AWaitMs) {
  if (sslContext::singleton)
    ProbeCertificateVerdict(sslContext::singleton->get_SSL_CTX(), AHost, APort, AWaitMs);
}

}  // namespace orblink

namespace orblink {
namespace {

void WriteOrbLog(const char* ALine) {
  if (std::strstr(ALine, "SSL transport disabled")) return;
  std::fputs(ALine, stderr);
}

}  // namespace

void InstallOrbLog() { omniORB::setLogFunction(WriteOrbLog); }

}  // namespace orblink
