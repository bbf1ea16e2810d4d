// The main client stand-in with plug-ins: registering a library and opening
// a registered object with a session to the reference server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Registry.h"
#include "support/ChildProcess.h"
#include "tests/payment/PaymentWorld.h"

using namespace payment_tests;

namespace {

const std::string kDeskHost = std::string(BIN_DIR) + "/DeskHost.exe";

// Waits for the program to end and gives its exit code, or -1 if it did not exit normally, so a
// crash is not taken for the 0 or 1 the tests expect. The arguments reach the shell unquoted, so
// paths in them must contain no blanks.
int RunDeskHost(const std::string& AArguments) {
  const int status = std::system((kDeskHost + " " + AArguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DeskHostTest : public ::testing::Test {
 protected:
  DeskHostTest() {
    std::filesystem::create_directories(Sandbox.Root / "server/data");
    WriteDataFiles(Sandbox.Root / "server/data");
    Server =
        std::make_unique<testing_support::TAppServerRoot>(Sandbox.Root / "server", kServerSettings);
    // Qt's offscreen platform needs no display. The exit file is only named here; a test creates
    // it later to make the client close.
    Sandbox.Set("QT_QPA_PLATFORM", "offscreen");
    Sandbox.Set("DESKHOST_EXIT_FILE", (Sandbox.Root / "exit").string());
  }

  // Starts DeskHost.exe /OPEN as the user; its standard output comes back.
  std::unique_ptr<testing_support::TChildProcess> Open(const std::string& AProgID,
                                                       const std::string& AUser) {
    // Derived from the user name and set before the child starts, because the program reads it
    // while opening the session.
    Sandbox.Set("DESKHOST_PASSWORD", AUser + "123");
    return std::make_unique<testing_support::TChildProcess>(std::vector<std::string>{
        kDeskHost, "/OPEN:" + AProgID, "/URL:" + Server->Server->Url(), "/USER:" + AUser});
  }

  // Declared before Server so that it is destroyed after it: the server works in a folder below
  // Sandbox.Root.
  testing_support::TSandbox Sandbox;
  std::unique_ptr<testing_support::TAppServerRoot> Server;
};

TEST_F(DeskHostTest, RegistersAndUnregistersAPlugInLibrary) {
  platform::TRegistry registry(platform::THive::CurrentUser);
  const std::string key = "Software\\Classes\\Payment.ExtStatusModule\\CLSID";
  ASSERT_EQ(RunDeskHost("/REGSERVER:" + kPluginPath), 0);
  EXPECT_TRUE(registry.KeyExists(key));
  ASSERT_EQ(RunDeskHost("/UNREGSERVER:" + kPluginPath), 0);
  EXPECT_FALSE(registry.KeyExists(key));
  EXPECT_EQ(RunDeskHost("/REGSERVER:Payment.dll"), 1) << "a library is taken by its full path only";
  // A full path is not enough; the library also has to exist.
  EXPECT_EQ(RunDeskHost("/REGSERVER:" + (Sandbox.Root / "missing.dll").string()), 1);
}

TEST_F(DeskHostTest, UnregisteringOneCopyOfAPlugInLeavesTheCopyRegisteredSince) {
  // Two installations of the plug-in, registered one after the other: the
  // classes now belong to the second.
  std::string copies[2];
  // The order matters: the last copy registered owns the classes, here the one in install1.
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path folder = Sandbox.Root / ("install" + std::to_string(i));
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kPluginPath, folder / "Payment.dll");
    copies[i] = (folder / "Payment.dll").string();
    ASSERT_EQ(RunDeskHost("/REGSERVER:" + copies[i]), 0);
  }
  platform::TRegistry registry(platform::THive::CurrentUser);
  // A snapshot of the registration made by the second copy, to be compared as a whole and not key
  // by key.
  const std::vector<std::string> second = Dump(registry);

  // Unregistering a copy that no longer owns the classes reports success, yet must change nothing.
  ASSERT_EQ(RunDeskHost("/UNREGSERVER:" + copies[0]), 0);
  EXPECT_EQ(Dump(registry), second) << "a key of the second copy went";
  // With the first copy's folder gone, the object can open only from the second.
  std::filesystem::remove_all(Sandbox.Root / "install0");
  auto client = Open("Payment.ExtStatusModule", "ivanov");
  EXPECT_EQ(client->ReadLine(), "opened Payment.ExtStatusModule: Внешние статусы");
  // Created only after the "opened" line was read, so the client is known to be up before it is
  // told to close.
  std::ofstream(Sandbox.Root / "exit") << "";
  EXPECT_EQ(client->ReadLine(), "closed 0");

  // The copy the classes belong to takes them with it.
  ASSERT_EQ(RunDeskHost("/UNREGSERVER:" + copies[1]), 0);
  EXPECT_FALSE(registry.KeyExists("Software\\Classes\\Payment.ExtStatusModule"));
  EXPECT_FALSE(
      registry.KeyExists("Software\\Classes\\CLSID\\{71589B29-CF26-45F9-971E-59177BE1DA97}"));
  EXPECT_FALSE(
      registry.KeyExists("Software\\Classes\\TypeLib\\{7019FCD3-9C6D-47BB-91E2-3F67D862B89B}"));
}

TEST_F(DeskHostTest, OpensARegisteredObjectWithASessionUntilItsWindowsClose) {
  ASSERT_EQ(RunDeskHost("/REGSERVER:" + kPluginPath), 0);
  auto client = Open("Payment.ExtStatusModule", "ivanov");
  EXPECT_EQ(client->ReadLine(), "opened Payment.ExtStatusModule: Внешние статусы");
  std::ofstream(Sandbox.Root / "exit") << "";
  EXPECT_EQ(client->ReadLine(), "closed 0");
  bool fetched = false;
  // The log shows that the object really used its session: at least one request must name the
  // EXTSTATUS provider. The count check comes first, because at() throws for requests without that
  // key.
  for (const auto& request : Server->Server->Log())
    fetched =
        fetched || (request.count("providerName") && request.at("providerName") == "EXTSTATUS");
  EXPECT_TRUE(fetched);
}

TEST_F(DeskHostTest, ReportsWhatKeepsAnObjectFromOpening) {
  ASSERT_EQ(RunDeskHost("/REGSERVER:" + kPluginPath), 0);
  // The class is registered and the login succeeds; it is the missing administrator right of this
  // user that stops the object, and the exit code becomes 1.
  auto client = Open("Payment.ExchFileNumModule", "petrov");
  EXPECT_EQ(client->ReadLine(), "failed: Для доступа необходимы права администратора");
  std::ofstream(Sandbox.Root / "exit") << "";  // closes the message box
  EXPECT_EQ(client->ReadLine(), "closed 1");

  // The file left from the first client would close the second one before its message was read.
  std::filesystem::remove(Sandbox.Root / "exit");
  // Registering the library does not make each name under "Payment." known, so this one fails at
  // the class lookup.
  auto unknown = Open("Payment.BankOperModule", "ivanov");
  EXPECT_EQ(unknown->ReadLine(), "failed: Класс \"Payment.BankOperModule\" не зарегистрирован");
  std::ofstream(Sandbox.Root / "exit") << "";
  EXPECT_EQ(unknown->ReadLine(), "closed 1");
}

}  // namespace
