// The main client stand-in with plug-ins: registering a library and opening
// a registered object with a session to the reference server; how it asks
// and how it ends, as a person and the scripts that start it see it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Registry.h"
#include "support/ChildProcess.h"
#include "support/DeskHostRecords.h"
#include "support/VncViewer.h"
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
  // Without APassword the program asks for the password.
  std::unique_ptr<testing_support::TChildProcess> Open(const std::string& AProgID,
                                                       const std::string& AUser,
                                                       bool APassword = true) {
    if (APassword)
      Sandbox.Set("DESKHOST_PASSWORD", AUser + "123");
    else
      Sandbox.Unset("DESKHOST_PASSWORD");
    return std::make_unique<testing_support::TChildProcess>(std::vector<std::string>{
        kDeskHost, "/OPEN:" + AProgID, "/URL:" + Server->Server->Url(), "/USER:" + AUser});
  }
  // Draws the programs started from now on on a screen of their own that the
  // returned port serves (TVncViewer).
  int OwnScreen() {
    const int port = testing_support::FreeLoopbackPort();
    Sandbox.Set("QT_QPA_PLATFORM", testing_support::TVncViewer::Platform(port));
    return port;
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

// The client ends as a program does: when the user closes its window (Esc
// closes the list), and in order on SIGTERM or SIGINT, as a terminal's
// Ctrl+C sends it; the session is closed first. A second signal ends it at
// once.
TEST_F(DeskHostTest, EndsWhenItsWindowClosesOrASignalComes) {
  ASSERT_EQ(RunDeskHost("/REGSERVER:" + kPluginPath), 0);
  const int kEscape = 0;
  struct Case {
    const char* What;
    int Signal;  // kEscape: the user presses Esc on the list
  } cases[] = {{"Esc on the list", kEscape}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::unique_ptr<testing_support::TVncViewer> screen;
    if (c.Signal == kEscape) {
      const int port = OwnScreen();
      auto client = Open("Payment.ExtStatusModule", "ivanov");
      screen = std::make_unique<testing_support::TVncViewer>(port, 20000);
      EXPECT_EQ(client->ReadLine(), "opened Payment.ExtStatusModule: Внешние статусы");
      ASSERT_TRUE(testing_support::WaitFor([&] { return screen->Windows().W > 0; }, 20000));
      screen->Key(testing_support::kKeyEscape);
      EXPECT_EQ(client->ReadLine(), "closed 0");
      EXPECT_EQ(client->WaitForEnd(10000), 0);
      Sandbox.Set("QT_QPA_PLATFORM", "offscreen");
      continue;
    }
    auto client = Open("Payment.ExtStatusModule", "ivanov");
    EXPECT_EQ(client->ReadLine(), "opened Payment.ExtStatusModule: Внешние статусы");
    kill(client->Pid(), c.Signal);
    EXPECT_EQ(client->ReadLine(), "closed 0");
    EXPECT_EQ(client->WaitForEnd(10000), 0);
  }
  // Each closed its session: the server keeps none of ivanov's, so a new
  // client is not asked to replace one.
  auto again = Open("Payment.ExtStatusModule", "ivanov");
  EXPECT_EQ(again->ReadLine(), "opened Payment.ExtStatusModule: Внешние статусы");
}

// Without $DESKHOST_PASSWORD the client asks for the password in a window:
// what the person types logs in; Esc there cancels, and the client ends
// without an error.
TEST_F(DeskHostTest, AsksForThePasswordInAWindow) {
  ASSERT_EQ(RunDeskHost("/REGSERVER:" + kPluginPath), 0);
  struct Case {
    const char* What;
    std::string Typed;
    std::vector<std::string> Said;  // on standard output, in order
  } cases[] = {
      {"the password and Enter",
       "ivanov123\r",
       {"opened Payment.ExtStatusModule: Внешние статусы", "closed 0"}},
      {"Esc", "\x1b", {"closed 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const int port = OwnScreen();
    auto client = Open("Payment.ExtStatusModule", "ivanov", false);
    testing_support::TVncViewer screen(port, 20000);
    ASSERT_TRUE(testing_support::WaitFor([&] { return screen.Windows().W > 0; }, 20000));
    for (char key : c.Typed)
      screen.Key(key == '\r'     ? uint32_t{testing_support::kKeyReturn}
                 : key == '\x1b' ? uint32_t{testing_support::kKeyEscape}
                                 : uint32_t{static_cast<uint8_t>(key)});
    EXPECT_EQ(client->ReadLine(), c.Said[0]);
    if (c.Said.size() > 1) {
      ASSERT_TRUE(testing_support::WaitFor([&] { return screen.Windows().W > 0; }, 20000));
      screen.Key(testing_support::kKeyEscape);
      EXPECT_EQ(client->ReadLine(), c.Said[1]);
    }
    EXPECT_EQ(client->WaitForEnd(10000), c.Said.back() == "closed 0" ? 0 : 1);
  }
}

// The server says the user has a session open already: the client asks the
// person in a window whether to close it. Enter ("Да", the default) logs in;
// Esc ("Нет") keeps the older session, and the client ends without an error.
TEST_F(DeskHostTest, AsksInAWindowWhetherToCloseTheUsersOlderSession) {
  ASSERT_EQ(RunDeskHost("/REGSERVER:" + kPluginPath), 0);
  Server->Settings(std::string(kServerSettings) + "[open_sessions]\nivanov=1\n");
  struct Case {
    const char* What;
    uint32_t Key;
    std::vector<std::string> Said;
  } cases[] = {
      {"Enter",
       testing_support::kKeyReturn,
       {"opened Payment.ExtStatusModule: Внешние статусы", "closed 0"}},
      {"Esc", testing_support::kKeyEscape, {"closed 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const int port = OwnScreen();
    auto client = Open("Payment.ExtStatusModule", "ivanov");
    testing_support::TVncViewer screen(port, 20000);
    ASSERT_TRUE(testing_support::WaitFor([&] { return screen.Windows().W > 0; }, 20000));
    screen.Key(c.Key);
    EXPECT_EQ(client->ReadLine(), c.Said[0]);
    if (c.Said.size() > 1) {
      ASSERT_TRUE(testing_support::WaitFor([&] { return screen.Windows().W > 0; }, 20000));
      screen.Key(testing_support::kKeyEscape);
      EXPECT_EQ(client->ReadLine(), c.Said[1]);
    }
    EXPECT_EQ(client->WaitForEnd(10000), c.Said.back() == "closed 0" ? 0 : 1);
  }
}

// Started for an update, the client waits for its exit file; when the folder
// that would hold the file is gone (the world it was started in was cleared
// away), nothing can ever create it: the client ends too.
TEST_F(DeskHostTest, AClientWaitingForItsExitFileEndsWhenItsFolderGoes) {
  const std::filesystem::path world = Sandbox.Root / "world";
  std::filesystem::create_directories(world);
  Sandbox.Set("DESKHOST_EXIT_FILE", (world / "exit").string());
  Sandbox.Set("DESKHOST_ARGS_FILE", (Sandbox.Root / "client-args").string());
  testing_support::TChildProcess client({kDeskHost, "/AFTERUPDATE"});
  ASSERT_TRUE(testing_support::WaitFor(
      [&] { return !testing_support::ReadArgRecords(Sandbox.Root / "client-args").empty(); },
      20000));
  EXPECT_EQ(client.WaitForEnd(300), -1) << "it waits while its world is there";
  std::filesystem::remove_all(world);
  EXPECT_EQ(client.WaitForEnd(10000), 0);
}

}  // namespace
