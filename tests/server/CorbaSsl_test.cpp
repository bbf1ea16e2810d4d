// The CORBA transport over SSL: the reference server's SSL endpoint with
// certificates made by openssl for the test, the bridge given the texts of
// the certificate provider stand-in (bin/certstore.dll, registered by name).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jobs/errors/NError.h"
#include "platform/Exceptions.h"
#include "server/KsComObj.h"
#include "server/NServerConn.Corba.h"
#include "support/AppServerProcess.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TAppServerProcess;

class CorbaSsl : public ::testing::Test {
 protected:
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
    TrustAuthority("ca.pem");
    FSettings = "Server=127.0.0.1:" + std::to_string(FServer.EndpointPort("corbassl")) +
                "\nUseSSL=True\nSSLProvider=certstore.CERTIFICATEPROVIDER\n";
  }

  void TrustAuthority(const std::string& AFile) {
    const fs::path target = FSandbox.Root / "store" / "ca.pem";
    fs::copy_file(FPki.File(AFile), target, fs::copy_options::overwrite_existing);
  }

  // The transport of the settings with AExtra's lines first: where a key is
  // given twice, the first one counts.
  std::unique_ptr<TCorbaIntf> Transport(const std::string& AExtra = "") {
    platform::TMemIniFile ini("Vsk2Clnt.ini");
    ini.SetText("[CORBA]\n" + AExtra + FSettings);
    return std::make_unique<TCorbaIntf>(&ini);
  }

  // The error a request of AUser's session ends with; "" when it succeeds.
  std::string Refusal(const std::string& AUser) {
    auto transport = Transport();
    transport->Connect(AUser, false);
    try {
      EXPECT_EQ(transport->ProcessJob("<T action=\"echo\"/>", true), "<T action=\"echo\"/>");
      return "";
    } catch (const ENError& e) {
      EXPECT_EQ(e.Code(), E_ABORT);
      return e.Message;
    }
  }

  testing_support::TSandbox FSandbox;
  testing_support::TTestPki FPki;
  TAppServerProcess FServer;
  std::string FSettings;
};

TEST_F(CorbaSsl, APasswordLoginGoesOverSslWithTheUsersCertificate) {
  EXPECT_EQ(Refusal("clerk"), "");
  EXPECT_EQ(FServer.Log().back().at("path"), "corba/TransactEngine");
}

TEST_F(CorbaSsl, AServerOfAnotherAuthorityAndAClientOfAnotherAuthorityAreRefused) {
  EXPECT_NE(Refusal("stranger"), "");  // the server refuses the client's certificate
  TrustAuthority("otherca.pem");
  EXPECT_NE(Refusal("clerk"), "");  // we refuse the server's certificate
  EXPECT_TRUE(FServer.Log().empty());
  TrustAuthority("ca.pem");
  EXPECT_EQ(Refusal("clerk"), "");  // the ORB starts again with the new texts
}

TEST_F(CorbaSsl, ACertificateLoginAndPlainSettingsDoNotUseSsl) {
  // The endpoint speaks SSL only: a connection without it is refused.
  auto certificateLogin = Transport();
  certificateLogin->Connect("clerk", true);
  EXPECT_THROW(certificateLogin->ProcessJob("<T action=\"echo\"/>", true), ENError);
  auto plain = Transport("UseSSL=no\n");
  plain->Connect("clerk", false);
  EXPECT_THROW(plain->ProcessJob("<T action=\"echo\"/>", true), ENError);
}

TEST_F(CorbaSsl, ProviderAndCertificateFailuresEndTheConnect) {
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
      Transport(c.Extra)->Connect(c.User, false);
      ADD_FAILURE() << c.User;
    } catch (const platform::EOleException& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
  // A wrong key password: the bridge says so at the first call.
  std::ofstream(FSandbox.Root / "store" / "clerk.pass") << "wrong";
  auto transport = Transport();
  transport->Connect("clerk", false);
  try {
    transport->ProcessJob("<T action=\"echo\"/>", true);
    ADD_FAILURE();
  } catch (const platform::EOleException& e) {
    EXPECT_NE(e.Message.find("private key"), std::string::npos) << e.Message;
  }
}

}  // namespace
