// The standard handlers of failed jobs on a session over the CORBA transport
// with SSL, against the reference server's SSL endpoint: a server that went
// away is a lost connection, to which the user is offered a reconnect; a
// server whose certificate is not trusted is not, as trying again cannot
// help, and its error names the certificate.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/NXMLUtils.h"
#include "errors/NError.h"
#include "platform/Folders.h"
#include "support/AppServerProcess.h"
#include "support/Guards.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"
#include "support/ScriptedWindows.h"
#include "support/TestSession.h"
#include "tasks/NServerExec.h"
#include "tasks/NServerHandlers.h"
#include "wire/KsComObj.h"
#include "wire/NServerConn.Corba.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TAppServerProcess;

// A session of clerk over the CORBA transport with SSL, and the reference
// server's SSL endpoint on a port of its own.
class THandlersWorld {
 public:
  THandlersWorld() : FPki(FSandbox.Root), FPort(testing_support::FreePort()) {
    RegisterLibraryClasses(std::string(BIN_DIR) + "/certstore.dll");
    const fs::path store = FSandbox.Root / "store";
    fs::create_directories(store);
    FSandbox.Set("CERTSTORE_DIR", store.string());
    fs::copy_file(FPki.File("client.pem"), store / "clerk.pem");
    fs::copy_file(FPki.File("client.key"), store / "clerk.key");
    fs::copy_file(FPki.File("ca.pem"), store / "ca.pem");
  }
  ~THandlersWorld() { FSession.Attach(nullptr); }

  // The reference server on the test's SSL port with the certificate <name>.
  std::unique_ptr<TAppServerProcess> Server(const std::string& AName) {
    return std::make_unique<TAppServerProcess>(std::vector<std::string>{
        "--corba-ssl-port", std::to_string(FPort), "--corba-cert", FPki.File(AName + ".pem"),
        "--corba-key", FPki.File(AName + ".key"), "--corba-client-ca", FPki.File("ca.pem")});
  }

  // The session of clerk over SSL, open on the trusted server.
  void Open() {
    platform::TMemIniFile ini("Vsk2Clnt.ini");
    ini.SetText("[CORBA]\nServer=127.0.0.1:" + std::to_string(FPort) +
                "\nUseSSL=TRUE\nSSLProvider=CertStore.CertificateProvider\n");
    auto transport = std::make_shared<TCorbaIntf>(&ini);
    transport->Connect("clerk", false);
    FSession.Attach(transport);
    FSession.SetActive(true);
  }

  // The error an echo task of the session ends with.
  ENError EchoError() {
    try {
      GetNServerTaskIntf(&FSession, LoadXMLRoot(R"(<TASK action="echo"/>)"))->Exec(true, 0);
    } catch (const ENError& e) {
      return e;
    }
    ADD_FAILURE() << "the echo went through";
    return ENError("", 0);
  }

  testing_support::TSandbox FSandbox;
  testing_support::TTestPki FPki;
  int FPort;
  testing_support::TTestSession FSession;
  testing_support::TScriptedWindowsGuard FWindows;
  testing_support::TRestore<TNServerResultHandlerProc> FDefault{
      TNServerErrorHandlers::DefaultErrorHandler()};
};

// The handlers are registered once in a process: the test runs in a child
// of its own (the test below), which registers them.
TEST(HandlersOverCorbaSsl, ChildServerGoneAndServerUntrusted) {
  if (!std::getenv("HANDLERS_CHILD")) GTEST_SKIP() << "runs only as the child of the test below";
  THandlersWorld W;
  const auto handlers = RegisterStandardHandlers([] {});  // no main window here
  auto server = W.Server("server");
  W.Open();
  EXPECT_NE(GetNServerTaskIntf(&W.FSession, LoadXMLRoot(R"(<TASK action="echo"/>)"))->Exec(true, 0),
            "");

  // The server goes away: the user may try again (and declines).
  server.reset();
  W.FWindows->Script.QueueAnswer(platform::IDNO);
  EXPECT_THROW(
      GetNServerTaskIntf(&W.FSession, LoadXMLRoot(R"(<TASK action="echo"/>)"))->Exec(true, 0),
      platform::EAbort);
  ASSERT_EQ(W.FWindows->Script.Shown().size(), 1u);
  EXPECT_EQ(W.FWindows->Script.Shown()[0].Text,
            "Нет соединения с сервером приложений.\r\rПопробовать восстановить?");

  // It comes back with a certificate of an authority the client does not
  // trust: no offer, and the error says which certificate failed.
  server = W.Server("otherclient");
  const ENError error = W.EchoError();
  EXPECT_EQ(W.FWindows->Script.Shown().size(), 1u) << W.FWindows->Script.Shown().back().Text;
  EXPECT_EQ(error.Code(), OrbLink::kCertificateRefused);
  // (The job's error text is XML: its line breaks come back as line feeds.)
  EXPECT_EQ(error.GetMsg().rfind(std::string(kCertificateRefusedMsg) + "\n\n", 0), 0u)
      << error.GetMsg();
  EXPECT_NE(
      error.GetMsg().find("The certificate check failed at 127.0.0.1:" + std::to_string(W.FPort) +
                          ": the server's certificate (subject CN=clerk, issuer CN=otherca) "
                          "failed the check against the trusted authorities"),
      std::string::npos)
      << error.GetMsg();
  EXPECT_TRUE(server->Log().empty());
}

TEST(HandlersOverCorba, AServerGoneIsOfferedAReconnectAnUntrustedOneIsNot) {
  testing_support::TEnvGuard gate("HANDLERS_CHILD", "1");
  const std::string command =
      "'" + platform::ExePath() +
      "' --gtest_filter=HandlersOverCorbaSsl.ChildServerGoneAndServerUntrusted"
      " 2>&1";
  std::string output;
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, n);
  const int status = pclose(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

}  // namespace
