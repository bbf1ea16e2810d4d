// The CORBA transport over SSL: the reference server's SSL endpoint with
// certificates made by openssl for the test, the bridge given the texts of
// the certificate provider stand-in (bin/certstore.dll, registered by name).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/BootLog.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "support/AppServerProcess.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"
#include "wire/KsComObj.h"
#include "wire/NServerConn.Corba.h"
#include "wire/NServerConn.Http.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TAppServerProcess;

const std::string kEcho = "<T action=\"echo\"/>";

// How a call ended: "" when it succeeded, else the error's code and message.
struct TEnding {
  bool Failed = false;
  int32_t Code = 0;
  std::string Message;
};

// Runs a server with an SSL endpoint and a certificate store of files named after the users. A
// test changes the store or the settings, and Echo then connects and makes one call. The
// provider's texts are fetched at Connect, so changes to the store have to come before it.
class CorbaSsl : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free one; Address asks the server which it was.
  CorbaSsl()
      : FPki(FSandbox.Root),
        FServer({"--corba-ssl-port", "0", "--corba-cert", FPki.File("server.pem"), "--corba-key",
                 FPki.File("server.key"), "--corba-client-ca", FPki.File("ca.pem")}) {
    RegisterLibraryClasses(std::string(BIN_DIR) + "/certstore.dll");
    const fs::path store = FSandbox.Root / "store";
    fs::create_directories(store);
    FSandbox.Set("CERTSTORE_DIR", store.string());
    // clerk: a certificate of the server's authority, its key encrypted.
    fs::copy_file(FPki.File("client.pem"), store / "clerk.pem");
    fs::copy_file(FPki.File("client_enc.key"), store / "clerk.key");
    std::ofstream(store / "clerk.pass") << FPki.KeyPassword << "\n";
    // stranger: a certificate of another authority, its key in the clear.
    fs::copy_file(FPki.File("otherclient.pem"), store / "stranger.pem");
    fs::copy_file(FPki.File("otherclient.key"), store / "stranger.key");
    // The store folder has to exist by now, because this copies into it.
    TrustAuthority("ca.pem");
    InitBootLogFolder();
  }
  // The folder name is global and points into the sandbox, so it must not outlast the test.
  ~CorbaSsl() override { BootLogFolder.clear(); }

  void TrustAuthority(const std::string& AFile) {
    const fs::path target = FSandbox.Root / "store" / "ca.pem";
    // The constructor has already put an authority there, and copy_file would fail on an existing
    // file without this option.
    fs::copy_file(FPki.File(AFile), target, fs::copy_options::overwrite_existing);
  }

  // A server certificate of the test's authority, <name>.pem and <name>.key
  // in the authority's folder: the common name and an openssl extension line
  // ("" for none).
  void IssueServerCertificate(const std::string& AName, const std::string& ACommonName,
                              const std::string& AExtension) {
    // The script makes a key, a request for the common name, and a certificate signed by the
    // authority. With set -e a failing step ends it with an error status, which the assertion
    // below sees.
    const std::string script = "set -e; cd '" + FPki.Dir.string() + "'\n" +
                               "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
                               "-out " +
                               AName + ".key 2>/dev/null\nopenssl req -new -key " + AName +
                               ".key -subj '/CN=" + ACommonName + "' -out " + AName +
                               ".csr\nprintf '%s\\n' '" + AExtension + "' > " + AName +
                               ".ext\nopenssl x509 -req -in " + AName +
                               ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
                               (AExtension.empty() ? "" : "-extfile " + AName + ".ext ") + "-out " +
                               AName + ".pem 2>/dev/null\n";
    const fs::path file = FPki.Dir / (AName + ".sh");
    std::ofstream(file) << script;
    // A failed assertion leaves this function, not the test that called it.
    ASSERT_EQ(std::system(("bash '" + file.string() + "' >/dev/null").c_str()), 0);
  }

  // The reference server's SSL endpoint with the certificate <name>.
  std::unique_ptr<TAppServerProcess> ServerWith(const std::string& AName) {
    return std::make_unique<TAppServerProcess>(std::vector<std::string>{
        "--corba-ssl-port", "0", "--corba-cert", FPki.File(AName + ".pem"), "--corba-key",
        FPki.File(AName + ".key"), "--corba-client-ca", FPki.File("ca.pem")});
  }

  static std::string Address(const TAppServerProcess& AServer) {
    return "127.0.0.1:" + std::to_string(AServer.EndpointPort("corbassl"));
  }

  // The transport of the settings with AExtra's lines first (where a key is
  // given twice, the first one counts), reaching AServers ("" for the test's
  // server).
  std::unique_ptr<TCorbaIntf> Transport(const std::string& AExtra = "",
                                        const std::string& AServers = "") {
    platform::TMemIniFile ini("Vsk2Clnt.ini");
    // AExtra stands above the defaults because the first line of a name counts: UseSSL=no in it
    // beats the UseSSL=True below.
    ini.SetText("[CORBA]\n" + AExtra +
                "Server=" + (AServers.empty() ? Address(FServer) : AServers) +
                "\nUseSSL=True\nSSLProvider=certstore.CERTIFICATEPROVIDER\n");
    return std::make_unique<TCorbaIntf>(&ini);
  }

  // How an echo of AUser's session ends.
  TEnding Echo(const std::string& AUser, const std::string& AExtra = "",
               const std::string& AServers = "") {
    // Built outside the try, so an error in the settings is not taken for the ending of a call but
    // reaches the test.
    auto transport = Transport(AExtra, AServers);
    try {
      // The false stands for a password login, the kind that uses SSL here.
      transport->Connect(AUser, false);
      EXPECT_EQ(transport->ProcessJob(kEcho, true), kEcho);
      return {};
    } catch (const ENError& e) {
      return {true, e.Code(), e.Message};
    } catch (const platform::EOleException& e) {
      // This exception keeps its code in a field, where ENError has a method.
      return {true, e.ErrorCode, e.Message};
    }
  }

  std::string BootLogText() { return testing_support::ReadFile(BootLogFileName()); }

  // The order of these members matters: the certificates are made inside the sandbox, and the
  // server starts with their files. Destruction runs the other way, so the server stops before its
  // files go.
  testing_support::TSandbox FSandbox;
  testing_support::TTestPki FPki;
  TAppServerProcess FServer;
};

TEST_F(CorbaSsl, APasswordLoginGoesOverSslWithTheUsersCertificate) {
  EXPECT_FALSE(Echo("clerk").Failed);
  EXPECT_EQ(FServer.Log().back().at("path"), "corba/TransactEngine");
}

// Which certificate failed which check, told apart from a lost connection:
// the standard handlers offer no reconnect for it, which could not help.
TEST_F(CorbaSsl, ACertificateOfAnotherAuthorityIsACertificateErrorThatNamesIt) {
  // The two rows fail on opposite sides. The stranger's certificate is refused by the server;
  // clerk's is accepted, but the client trusts an authority that did not issue the server's.
  const struct {
    std::string User;
    std::string Trusted;
    std::string Names;
  } cases[] = {
      {"stranger", "ca.pem",
       "the server refused our certificate (subject CN=clerk, issuer CN=otherca): "},
      {"clerk", "otherca.pem",
       "the server's certificate (subject CN=127.0.0.1, issuer CN=ca) failed the check against "
       "the trusted authorities"},
  };
  for (const auto& c : cases) {
    // Set in each round, because the second row needs another authority than the first.
    TrustAuthority(c.Trusted);
    const TEnding ending = Echo(c.User);
    EXPECT_EQ(ending.Code, OrbLink::kCertificateRefused) << c.User << ": " << ending.Message;
    // rfind from position 0 compares just the beginning, so the text that follows the named part
    // may vary.
    EXPECT_EQ(ending.Message.rfind(std::string(kCertificateRefusedMsg) + "\r\r" +
                                       "The certificate check failed at " + Address(FServer) +
                                       ": " + c.Names,
                                   0),
              0u)
        << ending.Message;
  }
  // The handshake fails before a request is sent, so the server has logged nothing.
  EXPECT_TRUE(FServer.Log().empty());
  TrustAuthority("ca.pem");
  EXPECT_FALSE(Echo("clerk").Failed);  // the ORB starts again with the new texts
}

TEST_F(CorbaSsl, EveryAddressTriedIsNamedWithItsFailure) {
  TrustAuthority("otherca.pem");
  const auto second = ServerWith("server");
  // Nothing listens on this port, so the connection itself is refused.
  const std::string refused = "127.0.0.1:" + std::to_string(testing_support::FreePort());
  const std::string untrusted = ": the server's certificate (subject CN=127.0.0.1, issuer CN=ca)";
  // Two servers whose certificates fail: a certificate error naming both.
  TEnding ending = Echo("clerk", "", Address(FServer) + ";" + Address(*second));
  // With a certificate failure at both addresses, trying again could not help, so the code is the
  // certificate's.
  EXPECT_EQ(ending.Code, OrbLink::kCertificateRefused);
  EXPECT_NE(ending.Message.find(Address(FServer) + untrusted), std::string::npos) << ending.Message;
  EXPECT_NE(ending.Message.find("; " + Address(*second) + untrusted), std::string::npos)
      << ending.Message;
  // A server that cannot be reached may come back: a lost connection.
  ending = Echo("clerk", "", refused + ";" + Address(FServer));
  // One unreachable server among the addresses is enough to turn the whole into a lost connection,
  // although the other failed on its certificate.
  EXPECT_EQ(ending.Code, E_ABORT);
  EXPECT_EQ(ending.Message.rfind(std::string(kNoServerConnectionMsg) + "\r\rCannot connect to " +
                                     refused + ": TRANSIENT",
                                 0),
            0u)
      << ending.Message;
  // The failures are joined by a semicolon in the order tried, so the second address has one in
  // front.
  EXPECT_NE(ending.Message.find("; " + Address(FServer) + untrusted), std::string::npos)
      << ending.Message;
}

TEST_F(CorbaSsl, WithoutTrustedAuthoritiesNoServerIsReached) {
  // The file stays but holds just a line end: the provider answers, yet gives no authority.
  std::ofstream(FSandbox.Root / "store" / "ca.pem", std::ios::trunc) << "\n";
  const TEnding ending = Echo("clerk");
  EXPECT_EQ(ending.Code, OrbLink::kCertificateRefused);
  // This text comes from the transport, which refuses before the bridge is asked to connect.
  EXPECT_EQ(ending.Message,
            "Поставщик сертификатов \"certstore.CERTIFICATEPROVIDER\" не дал ни одного "
            "доверенного центра сертификации: сертификат сервера приложений проверить нечем, "
            "соединение по SSL невозможно.");

  // The bridge itself, driven without the transport's check, refuses too.
  using namespace platform;
  // The objects are created straight from the registered classes, in the order the transport uses:
  // ORB, SSL texts, then the engine's location.
  const auto orb = CreateClassObject(OrbLink::CLSID_ORBProvider).Query<OrbLink::IORBProvider>();
  ASSERT_EQ(orb->Initialize(OrbLink::kORBClientMode), S_OK);
  const auto ssl = orb.Query<OrbLink::IORBSSLSettings>();
  const TBstr certificate(testing_support::ReadFile(FPki.File("client.pem")));
  const TBstr key(testing_support::ReadFile(FPki.File("client.key")));
  ASSERT_EQ(ssl->SetUseSSL(VARIANT_TRUE), S_OK);
  ASSERT_EQ(ssl->SetCertificate(certificate.Get()), S_OK);
  ASSERT_EQ(ssl->SetPrivateKey(key.Get()), S_OK);
  // The bridge accepts the empty list here; the refusal is expected at the call, when the server's
  // certificate has to be checked.
  ASSERT_EQ(ssl->SetCACertificates(TBstr("").Get()), S_OK);
  const auto engine =
      CreateClassObject(OrbLink::CLSID_TransactEngine).Query<OrbLink::ITransactEngineEx>();
  const TBstr location("corbaloc:iiop:1.2@" + Address(FServer) + "/TransactEngine");
  ASSERT_EQ(engine.Query<OrbLink::IService>()->SetLocation(location.Get()), S_OK);
  int32_t size = 0;
  uint8_t* reply = nullptr;
  EXPECT_EQ(engine->ProcessJobEx(int32_t(kEcho.size()),
                                 reinterpret_cast<const uint8_t*>(kEcho.data()), &size, &reply),
            OrbLink::kCertificateRefused);
  // The reply buffer belongs to the caller, and CoTaskMemFree takes a null pointer too, so this
  // also holds after a failed call.
  CoTaskMemFree(reply);
  // The result code tells the kind of failure; the words have to be asked from the object that
  // failed.
  EXPECT_EQ(ComErrorDescription(engine.Get()),
            "The server's certificate cannot be checked: no trusted authorities were given");
  EXPECT_TRUE(FServer.Log().empty());
}

TEST_F(CorbaSsl, TheServersCertificateMustBeIssuedForTheAddressCalled) {
  // Certificates of the trusted authority for other hosts than 127.0.0.1:
  // an address is matched against the addresses a certificate names, never
  // against its common name.
  const struct {
    const char* Name;
    const char* CommonName;
    const char* Extension;
    const char* IssuedFor;
  } cases[] = {
      {"named", "other.example", "subjectAltName=DNS:other.example",
       "other.example, common name other.example"},
      {"otherip", "127.0.0.1", "subjectAltName=IP:127.0.0.2", "127.0.0.2, common name 127.0.0.1"},
      {"cnonly", "127.0.0.1", "", "common name 127.0.0.1"},
  };
  for (const auto& c : cases) {
    IssueServerCertificate(c.Name, c.CommonName, c.Extension);
    const auto server = ServerWith(c.Name);
    const TEnding ending = Echo("clerk", "", Address(*server));
    EXPECT_EQ(ending.Code, OrbLink::kCertificateRefused) << c.Name << ": " << ending.Message;
    EXPECT_NE(ending.Message.find(Address(*server) +
                                  ": the server's certificate (subject CN=" + c.CommonName +
                                  ", issuer CN=ca) failed the host check: it is "
                                  "issued for " +
                                  c.IssuedFor + ", not for 127.0.0.1"),
              std::string::npos)
        << ending.Message;
    // The host check comes before the request, so nothing was logged.
    EXPECT_TRUE(server->Log().empty());
  }
}

// A name is matched against the DNS names a certificate is issued for: a
// server called by the name localhost gets through with a certificate for
// localhost, and is refused with one for another name, whatever address
// the name leads to.
TEST_F(CorbaSsl, TheServersCertificateMustBeIssuedForTheNameCalled) {
  const struct {
    const char* Name;
    const char* Extension;
    const char* IssuedFor;  // "" : it is issued for localhost
  } cases[] = {
      {"forlocalhost", "subjectAltName=DNS:localhost", ""},
      {"forother", "subjectAltName=DNS:other.example,IP:127.0.0.1",
       "other.example, 127.0.0.1, common name localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    IssueServerCertificate(c.Name, "localhost", c.Extension);
    const auto server = ServerWith(c.Name);
    const std::string address = "localhost:" + std::to_string(server->EndpointPort("corbassl"));
    const TEnding ending = Echo("clerk", "", address);
    if (!*c.IssuedFor) {
      EXPECT_FALSE(ending.Failed) << ending.Message;
      continue;
    }
    EXPECT_EQ(ending.Code, OrbLink::kCertificateRefused) << ending.Message;
    EXPECT_NE(ending.Message.find(address +
                                  ": the server's certificate (subject CN=localhost, issuer "
                                  "CN=ca) failed the host check: it is issued for " +
                                  c.IssuedFor + ", not for localhost"),
              std::string::npos)
        << ending.Message;
    EXPECT_TRUE(server->Log().empty());
  }
}

TEST_F(CorbaSsl, TheHostCheckIsTurnedOffOnlyWithAReasonThatIsLogged) {
  IssueServerCertificate("named", "other.example", "subjectAltName=DNS:other.example");
  const auto server = ServerWith("named");
  // Blanks and the capital letter are allowed around the word; what follows the colon is the
  // reason.
  const std::string off = "SSLHostCheck= Off : the servers are reached through a tunnel\n";
  EXPECT_FALSE(Echo("clerk", off, Address(*server)).Failed);
  // The certificate is for another host, so the success above shows the check was off, and the log
  // must say why.
  EXPECT_NE(BootLogText().find("CORBA: the server's host name is not checked against its SSL "
                               "certificate (SSLHostCheck): the servers are reached through a "
                               "tunnel"),
            std::string::npos)
      << BootLogText();
  EXPECT_EQ(Echo("clerk", "SSLHostCheck=on\n").Failed, false);
  // The four are refused for different causes: no reason, an empty reason after the colon, an
  // unknown word, and a dash in place of the colon.
  for (const char* value : {"off", "off:", "no", "off - tunnel"}) {
    try {
      // The constructor already refuses the value, so no Connect is needed.
      Transport(std::string("SSLHostCheck=") + value + "\n");
      ADD_FAILURE() << value;
    } catch (const ENError& e) {
      EXPECT_EQ(e.Message, std::string("Параметр SSLHostCheck в ini-файле 'Vsk2Clnt.ini' должен "
                                       "быть \"on\" или \"off: <причина>\" (причина обязательна), "
                                       "а не \"") +
                               value + "\"");
    }
  }
}

TEST_F(CorbaSsl, ACertificateLoginAndPlainSettingsDoNotUseSsl) {
  // The endpoint speaks SSL only: a connection without it is refused.
  auto certificateLogin = Transport();
  // With true the login is by certificate, and the transport leaves SSL off although the settings
  // say UseSSL=True.
  certificateLogin->Connect("clerk", true);
  // Connect succeeds without reaching the server; the plain connection fails at the first call.
  EXPECT_THROW(certificateLogin->ProcessJob(kEcho, true), ENError);
  auto plain = Transport("UseSSL=no\n");
  plain->Connect("clerk", false);
  EXPECT_THROW(plain->ProcessJob(kEcho, true), ENError);
}

TEST_F(CorbaSsl, ProviderAndCertificateFailuresEndTheConnect) {
  // The first row names an unregistered provider in front of the default one. The second asks for
  // a user without files, and the third for a name that would lead out of the store folder.
  const struct {
    std::string Extra;
    std::string User;
    std::string Message;
  } cases[] = {
      {"SSLProvider=CertStore.Nothing\n", "clerk", "Класс CertStore.Nothing не зарегистрирован."},
      {"", "nobody",
       "The certificate store has no \"" + (FSandbox.Root / "store/nobody.pem").string() + "\""},
      {"", "../clerk", "The user name \"../clerk\" cannot name a certificate"},
  };
  for (const auto& c : cases) {
    try {
      // No call follows: the provider's texts are fetched during Connect, so its error ends the
      // login there.
      Transport(c.Extra)->Connect(c.User, false);
      ADD_FAILURE() << c.User;
    } catch (const platform::EOleException& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
  // A wrong key password: the bridge says so at the first call.
  std::ofstream(FSandbox.Root / "store" / "clerk.pass") << "wrong";
  const TEnding ending = Echo("clerk");
  // A key that cannot be opened is a fault on the client's side, so the code is the general one,
  // not that of a refused certificate.
  EXPECT_EQ(ending.Code, platform::E_FAIL);
  EXPECT_NE(ending.Message.find("private key"), std::string::npos) << ending.Message;
}

}  // namespace
