// The two HTTP libraries against real peers: tinyproxy with Basic
// authentication, and TLS servers with certificates made by openssl.
#include <gtest/gtest.h>

#include "platform/Presenter.h"
#include "server/HTTPClient.h"
#include "server/HTTPLib_Indy.h"
#include "server/HTTPLib_WinHttp.h"
#include "support/AppServerProcess.h"
#include "support/Guards.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"

namespace {

using testing_support::TAppServerProcess;

// Goes with each echo post of PostEcho, so the server takes the body as a job_process call of
// session 1. It is handed over by address and must outlive the calls, which a constant at
// namespace scope does.
const TfxNameValueList kProcessJob = {{"method", "job_process"}, {"sessionid", "1"}};
const std::string kEcho = R"(<T action="echo"/>)";

// Posts the echo task; the status code, or -1 with the error text.
int PostEcho(IfxHttpRequest& request, const std::string& url, std::string* error = nullptr) {
  // PostBytes needs this output argument; the tests judge by the status code instead.
  bool ok = false;
  try {
    return request.PostBytes(url, kEcho, "", ok, &kProcessJob)->GetStatusCode();
  } catch (const EHttpProtocolError& e) {
    // A refusal raised as an exception still carries an HTTP status, so a 407 from the proxy can
    // be compared just like a returned 200. The handler stands before the general one so that this
    // code does not end up as -1; the error text stays untouched here.
    return e.ErrorCode;
  } catch (const std::exception& e) {
    // Text is stored only for failures without an HTTP status, and callers that don't want it pass
    // nothing.
    if (error) *error = e.what();
    return -1;
  }
}

TEST(HttpLibProxyTest, BasicCredentialsPassTinyproxyOnlyWhenSetByHand) {
  testing_support::TSandbox sandbox;
  TAppServerProcess server;
  testing_support::TTinyProxy proxy(sandbox.Root, "clerk", "proxy-pass-1");
  struct TCase {
    const char* Lib;
    bool AutoAuth;
    const char* Password;
    int Status;
  };
  // The rows with AutoAuth set carry the right password and still expect 407, the answer to
  // missing credentials: in that mode the name and password set by hand are not sent.
  const TCase cases[] = {
      // tinyproxy answers wrong credentials with 401, missing ones with 407.
      {"Indy", false, "proxy-pass-1", 200}, {"Indy", false, "wrong", 401},
      {"Indy", true, "proxy-pass-1", 407},  {"WinHttp", false, "proxy-pass-1", 200},
      {"WinHttp", false, "wrong", 401},     {"WinHttp", true, "proxy-pass-1", 407},
  };
  for (const TCase& c : cases) {
    // Each case gets a request and library of its own, so that no connection or accepted
    // credentials of an earlier case can affect the next status.
    auto request =
        CreateHttpRequest(std::string(c.Lib) == "Indy" ? CreateIndyHttpLib() : CreateWinHttpLib());
    request->SetProxyServer("127.0.0.1");
    request->SetProxyPort(std::to_string(proxy.Port));
    request->SetProxyAutoAuth(c.AutoAuth);
    request->SetProxyUserName("clerk");
    request->SetProxyPassword(c.Password);
    std::string error;
    EXPECT_EQ(PostEcho(*request, server.Url(), &error), c.Status)
        << c.Lib << " " << c.Password << " " << c.AutoAuth << ": " << error;
    // A second post on the same request shows that the credentials hold beyond the first exchange.
    // It also counts in the log total below.
    if (c.Status == 200) {
      EXPECT_EQ(PostEcho(*request, server.Url()), 200) << c.Lib;
    }
  }
  const auto log = server.Log();
  // Two of the six cases succeed, one per library, and each posts twice: 2 * 2 = 4. The refused
  // posts end at the proxy and must leave no line here.
  ASSERT_EQ(log.size(), 4u);
  // The via entry proves that the post came through the proxy; a library that ignored the proxy
  // settings and went straight to the server would also get 200.
  for (const auto& line : log) EXPECT_NE(line.at("via").find("tinyproxy"), std::string::npos);
}

class TlsTest : public ::testing::Test {
 protected:
  TlsTest() : FPki(FSandbox.Root) {}
  // The server is given the authority for client certificates as well as its own certificate, so
  // both sides of the handshake are checked.
  std::unique_ptr<TAppServerProcess> StartServer(bool tls13Only = false) {
    std::vector<std::string> args = {"--cert",      FPki.File("server.pem"),
                                     "--key",       FPki.File("server.key"),
                                     "--client-ca", FPki.File("ca.pem")};
    if (tls13Only) args.push_back("--tls13-only");
    return std::make_unique<TAppServerProcess>(args, true);
  }
  // An empty name is passed on as empty, meaning not configured, instead of being turned into a
  // path by File.
  std::shared_ptr<IfxHttpRequest> Indy(const std::string& cert, const std::string& key,
                                       const std::string& pass, const std::string& ca) {
    auto request = CreateHttpRequest(CreateIndyHttpLib());
    request->Lib().SSLConfigure(cert.empty() ? "" : FPki.File(cert),
                                key.empty() ? "" : FPki.File(key), pass,
                                ca.empty() ? "" : FPki.File(ca));
    return request;
  }
  // FPki is built from FSandbox.Root, and members are constructed in the order of declaration, so
  // the sandbox has to stay first.
  testing_support::TSandbox FSandbox;
  testing_support::TTestPki FPki;
};

TEST_F(TlsTest, OnlyTheRightClientCertificateOverTls12Succeeds) {
  auto server = StartServer();
  auto server13 = StartServer(true);
  struct TCase {
    const char* Name;
    const char* Cert;
    const char* Key;
    const char* CA;
    bool Tls13Server;
    int Status;
  };
  // Each failing row differs from the first in one respect: the client's certificate, the trusted
  // authority or the server's protocol version. A -1 can therefore be put down to that one
  // difference.
  const TCase cases[] = {
      {"right certificate, key in its own file", "client.pem", "client.key", "ca.pem", false, 200},
      {"no client certificate", "", "", "ca.pem", false, -1},
      {"certificate of another authority", "otherclient.pem", "otherclient.key", "ca.pem", false,
       -1},
      {"server not trusted", "client.pem", "client.key", "otherca.pem", false, -1},
      {"server speaks only TLS 1.3", "client.pem", "client.key", "ca.pem", true, -1},
  };
  for (const TCase& c : cases) {
    auto request = Indy(c.Cert, c.Key, "", c.CA);
    std::string error;
    const int status = PostEcho(*request, (c.Tls13Server ? server13 : server)->Url(), &error);
    EXPECT_EQ(status, c.Status) << c.Name << ": " << error;
    if (status == -1) {
      EXPECT_FALSE(error.empty()) << c.Name;
      // PostEcho hands back only the text, so the socket error is rebuilt from it with code 0. A
      // refused handshake must not be taken for an absent connection.
      EXPECT_FALSE(request->SameError(EHttpSocketError(error, 0), kHttpErrorNoConnection));
    }
  }
}

TEST_F(TlsTest, AsksForTheKeyPasswordOncePerConnection) {
  auto server = StartServer();
  auto presenter = std::make_shared<platform::TScriptedPresenter>();
  testing_support::TPresenterGuard guard(presenter);
  // Exactly one answer is queued: the first post uses it up, and a later prompt finds none.
  presenter->QueueInput(FPki.KeyPassword);
  // The key file is encrypted and the password argument is empty, which is what makes the library
  // ask.
  auto request = Indy("client.pem", "client_enc.key", "", "ca.pem");
  EXPECT_EQ(PostEcho(*request, server->Url()), 200);
  EXPECT_EQ(PostEcho(*request, server->Url()), 200);  // same pooled connection
  auto shown = presenter->Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Kind, "InputBox");
  EXPECT_EQ(shown[0].Caption, kKeyPasswordCaption);
  EXPECT_EQ(shown[0].Text, kKeyPasswordPrompt);
  // A stored password asks nothing; a cancelled prompt fails the handshake.
  auto stored = Indy("client.pem", "client_enc.key", FPki.KeyPassword, "ca.pem");
  EXPECT_EQ(PostEcho(*stored, server->Url()), 200);
  // No answer is left in the queue, so this prompt counts as cancelled.
  auto cancelled = Indy("client.pem", "client_enc.key", "", "ca.pem");
  EXPECT_EQ(PostEcho(*cancelled, server->Url()), -1);
  // The total covers the whole test: one prompt from the first request, none from the stored
  // password, one from the cancelled request.
  EXPECT_EQ(presenter->Shown().size(), 2u);
}

TEST_F(TlsTest, PerExchangeLibraryUsesTheCertificateLocation) {
  auto server = StartServer();
  const auto combined = FSandbox.Root / "client-with-key.pem";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // library reads it.
  std::ofstream(combined) << testing_support::ReadFile(FPki.File("client.pem"))
                          << testing_support::ReadFile(FPki.File("client.key"));
  // SSLConfigure gets no authority file below, so trust in the server comes from this variable,
  // which OpenSSL reads for its default authorities. It has to be set before the first post.
  FSandbox.Set("SSL_CERT_FILE", FPki.File("ca.pem"));
  auto request = CreateHttpRequest(CreateWinHttpLib());
  request->Lib().SSLConfigure(combined.string(), "", "", "");
  EXPECT_EQ(PostEcho(*request, server->Url()), 200);
  // The trusted authority is still set through the environment, so the missing client certificate
  // is what makes this post fail.
  auto without = CreateHttpRequest(CreateWinHttpLib());
  EXPECT_EQ(PostEcho(*without, server->Url()), -1);
}

}  // namespace
