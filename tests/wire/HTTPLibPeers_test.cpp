// The two HTTP libraries against real peers: tinyproxy with Basic
// authentication, a stand-in proxy on the HTTP port, a listener that keeps
// connections waiting, and TLS servers with certificates made by openssl.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <random>

#include "platform/Presenter.h"
#include "support/AppServerProcess.h"
#include "support/Guards.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"
#include "wire/HTTPClient.h"
#include "wire/HTTPLib_Indy.h"
#include "wire/HTTPLib_WinHttp.h"

namespace {

using testing_support::TAppServerProcess;

const TfxNameValueList kProcessJob = {{"method", "job_process"}, {"sessionid", "1"}};
const std::string kEcho = R"(<T action="echo"/>)";

// Posts the echo task; the status code, or -1 with the error text.
int PostEcho(IfxHttpRequest& request, const std::string& url, std::string* error = nullptr) {
  bool ok = false;
  try {
    return request.PostBytes(url, kEcho, "", ok, &kProcessJob)->GetStatusCode();
  } catch (const EHttpProtocolError& e) {
    return e.ErrorCode;
  } catch (const std::exception& e) {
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
  const TCase cases[] = {
      // tinyproxy answers wrong credentials with 401, missing ones with 407.
      {"Indy", false, "proxy-pass-1", 200}, {"Indy", false, "wrong", 401},
      {"Indy", true, "proxy-pass-1", 407},  {"WinHttp", false, "proxy-pass-1", 200},
      {"WinHttp", false, "wrong", 401},     {"WinHttp", true, "proxy-pass-1", 407},
  };
  for (const TCase& c : cases) {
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
    if (c.Status == 200) {
      EXPECT_EQ(PostEcho(*request, server.Url()), 200) << c.Lib;
    }
  }
  const auto log = server.Log();
  ASSERT_EQ(log.size(), 4u);
  for (const auto& line : log) EXPECT_NE(line.at("via").find("tinyproxy"), std::string::npos);
}

// A loopback listener. Fails the test (empty Fd) when it cannot be made.
struct TListener {
  // Listens on the address and port (0: any) with the given backlog.
  TListener(const std::string& address, int port, int backlog) {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(Fd, backlog) != 0 ||
        getsockname(Fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      Error = errno;
      close(Fd);
      Fd = -1;
      return;
    }
    Port = ntohs(addr.sin_port);
  }
  ~TListener() {
    if (Fd >= 0) close(Fd);
  }
  // The next connection, waiting at most the given time; -1 when none came.
  int Accept(int milliseconds) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, milliseconds) <= 0) return -1;
    return accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
  int Fd = -1;
  int Port = 0;
  int Error = 0;
};

// Reads a request head from the connection, answers it with a small 200
// reply and closes it; returns the request's first line.
std::string AnswerOnce(int fd, const std::string& body) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nConnection: close\r\n\r\n" + body;
  (void)!write(fd, reply.data(), reply.size());
  close(fd);
  return head.substr(0, head.find("\r\n"));
}

// A proxy setting without a port reaches the proxy on the HTTP port, 80, in
// both libraries; an unset port never becomes libcurl's SOCKS port 1080.
TEST(HttpLibProxyTest, AnEmptyProxyPortIsTheHttpPort) {
  std::mt19937 random(std::random_device{}());
  const std::string address =
      "127.0." + std::to_string(random() % 200 + 20) + "." + std::to_string(random() % 200 + 20);
  TListener proxy(address, 80, 8);
  if (proxy.Fd < 0 && (proxy.Error == EACCES || proxy.Error == EPERM))
    GTEST_SKIP() << "port 80 needs the right to bind privileged ports";
  ASSERT_GE(proxy.Fd, 0) << std::strerror(proxy.Error);
  for (const char* lib : {"Indy", "WinHttp"}) {
    auto request =
        CreateHttpRequest(std::string(lib) == "Indy" ? CreateIndyHttpLib() : CreateWinHttpLib());
    request->SetProxyServer(address);
    request->SetProxyPort("");
    std::string line;
    std::thread serve([&] {
      const int fd = proxy.Accept(5000);
      if (fd >= 0) line = AnswerOnce(fd, "proxied");
    });
    bool ok = false;
    std::string text, error;
    try {
      text = request->GetText("http://updates.invalid/files/a.txt", "", ok);
    } catch (const std::exception& e) {
      error = e.what();
    }
    serve.join();
    EXPECT_TRUE(ok) << lib << ": " << error;
    EXPECT_EQ(text, "proxied") << lib;
    EXPECT_EQ(line, "GET http://updates.invalid/files/a.txt HTTP/1.1") << lib;
  }
}

// The per-exchange library has no time limit for connecting. The client runs
// on a clock two hundred times faster than the real one (libfaketime): the
// listener keeps its connection waiting (a full backlog drops its SYNs) for
// 2.5 s, which is 500 s for the client, past libcurl's default limit of 300 s.
TEST(WinHttpLibTest, ConnectingHasNoTimeLimit) {
  const std::string faketime = "/usr/bin/faketime";
  ASSERT_EQ(access(faketime.c_str(), X_OK), 0) << "faketime is installed by scripts/setup.sh";
  TListener listener("127.0.0.1", 0, 0);
  ASSERT_GE(listener.Fd, 0);
  // The one connection a backlog of 0 holds, never accepted: the next waits.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(listener.Port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  testing_support::TSandbox sandbox;
  // The sanitizer runtime need not come first when libfaketime is preloaded.
  const char* asan = std::getenv("ASAN_OPTIONS");
  sandbox.Set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0");
  testing_support::TChildProcess client(
      {faketime, "-f", "+0 x200", std::string(BIN_DIR) + "/http_once", "WinHttp",
       "http://127.0.0.1:" + std::to_string(listener.Port) + "/wait"});
  ASSERT_EQ(client.ReadLine(), "start");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  close(listener.Accept(1000));  // the filler's connection: room for the client's
  close(filler);
  const int fd = listener.Accept(15000);
  ASSERT_GE(fd, 0) << "the client gave up connecting";
  EXPECT_EQ(AnswerOnce(fd, "ok"), "GET /wait HTTP/1.1");
  EXPECT_EQ(client.ReadLine(), "200 ok");
}

class TlsTest : public ::testing::Test {
 protected:
  TlsTest() : FPki(FSandbox.Root) {}
  std::unique_ptr<TAppServerProcess> StartServer(bool tls13Only = false) {
    std::vector<std::string> args = {"--cert",      FPki.File("server.pem"),
                                     "--key",       FPki.File("server.key"),
                                     "--client-ca", FPki.File("ca.pem")};
    if (tls13Only) args.push_back("--tls13-only");
    return std::make_unique<TAppServerProcess>(args, true);
  }
  std::shared_ptr<IfxHttpRequest> Indy(const std::string& cert, const std::string& key,
                                       const std::string& pass, const std::string& ca) {
    auto request = CreateHttpRequest(CreateIndyHttpLib());
    request->Lib().SSLConfigure(cert.empty() ? "" : FPki.File(cert),
                                key.empty() ? "" : FPki.File(key), pass,
                                ca.empty() ? "" : FPki.File(ca));
    return request;
  }
  testing_support::TSandbox FSandbox;
  testing_support::TTestPki FPki;
};

// Only the right client certificate over TLS 1.2 to a server whose own
// certificate is trusted and issued for the host called gets through; every
// refusal says in Russian whose certificate failed which check, then
// OpenSSL's words, and none is taken for an unreachable server.
TEST_F(TlsTest, OnlyTheRightClientCertificateOverTls12Succeeds) {
  auto server = StartServer();
  auto server13 = StartServer(true);
  const std::string refused = "Соединение с сервером приложений по SSL отклонено: ";
  const std::string ours = refused + "сервер не принял сертификат клиента.\r";
  struct TCase {
    const char* Name;
    const char* Cert;
    const char* Key;
    const char* CA;
    bool Tls13Server;
    const char* Host;
    int Status;
    std::string Sentence;  // what the error starts with
  };
  const TCase cases[] = {
      {"right certificate, key in its own file", "client.pem", "client.key", "ca.pem", false,
       "127.0.0.1", 200, ""},
      {"no client certificate", "", "", "ca.pem", false, "127.0.0.1", -1, ours},
      {"certificate of another authority", "otherclient.pem", "otherclient.key", "ca.pem", false,
       "127.0.0.1", -1, ours},
      {"server not trusted", "client.pem", "client.key", "otherca.pem", false, "127.0.0.1", -1,
       refused + "сертификат сервера выдан центром сертификации, которому нет доверия (настройка "
                 "CACertificate).\rSSL certificate problem: "},
      {"server's certificate for another host", "client.pem", "client.key", "ca.pem", false,
       "localhost", -1,
       refused + "сертификат сервера выдан не для того имени или адреса, по которому к нему "
                 "обращаются.\r"},
      {"server speaks only TLS 1.3", "client.pem", "client.key", "ca.pem", true, "127.0.0.1", -1,
       "Не удалось установить соединение с сервером приложений по SSL.\r"},
  };
  for (const TCase& c : cases) {
    auto request = Indy(c.Cert, c.Key, "", c.CA);
    std::string url = (c.Tls13Server ? server13 : server)->Url();
    url.replace(url.find("127.0.0.1"), 9, c.Host);
    std::string error;
    const int status = PostEcho(*request, url, &error);
    EXPECT_EQ(status, c.Status) << c.Name << ": " << error;
    if (status == -1) {
      EXPECT_EQ(error.rfind(c.Sentence, 0), 0u) << c.Name << ": " << error;
      EXPECT_GT(error.size(), c.Sentence.size()) << c.Name << ": OpenSSL's words follow";
      EXPECT_FALSE(request->SameError(EHttpSocketError(error, 0), kHttpErrorNoConnection));
    }
  }
}

TEST_F(TlsTest, AsksForTheKeyPasswordOncePerConnection) {
  auto server = StartServer();
  auto presenter = std::make_shared<platform::TScriptedPresenter>();
  testing_support::TPresenterGuard guard(presenter);
  presenter->QueueInput(FPki.KeyPassword);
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
  auto cancelled = Indy("client.pem", "client_enc.key", "", "ca.pem");
  EXPECT_EQ(PostEcho(*cancelled, server->Url()), -1);
  EXPECT_EQ(presenter->Shown().size(), 2u);
}

TEST_F(TlsTest, PerExchangeLibraryUsesTheCertificateLocation) {
  auto server = StartServer();
  const auto combined = FSandbox.Root / "client-with-key.pem";
  std::ofstream(combined) << testing_support::ReadFile(FPki.File("client.pem"))
                          << testing_support::ReadFile(FPki.File("client.key"));
  FSandbox.Set("SSL_CERT_FILE", FPki.File("ca.pem"));
  auto request = CreateHttpRequest(CreateWinHttpLib());
  request->Lib().SSLConfigure(combined.string(), "", "", "");
  EXPECT_EQ(PostEcho(*request, server->Url()), 200);
  auto without = CreateHttpRequest(CreateWinHttpLib());
  EXPECT_EQ(PostEcho(*without, server->Url()), -1);
}

}  // namespace
