// The program with its windows: the real updater.exe draws them on a screen
// of its own (Qt's VNC platform), which the test looks at and types on.
#include <gtest/gtest.h>

#include "ProgramWorld.h"
#include "support/VncViewer.h"

namespace {

using namespace program_test;
using testing_support::TScreenArea;
using testing_support::TVncViewer;

// The settings window alone, at its place in the screen's corner.
const TScreenArea kSettingsWindow = {0, 0, 507, 206};

// Started by hand while the server is down, the program says so and opens
// the settings window; once the server is up, choosing the application
// server and pressing OK connects and runs the update.
TEST(ProgramWindows, TheSettingsWindowConnectsOnceTheServerIsUpAndRunsTheUpdate) {
  TProgramWorld W;
  const int port = testing_support::FreeLoopbackPort();
  W.ClientSettings("http://127.0.0.1:" + std::to_string(port) + "/app");
  const int screenPort = testing_support::FreeLoopbackPort();
  W.FSandbox.Set("QT_QPA_PLATFORM", TVncViewer::Platform(screenPort));
  ASSERT_GT(W.Spawn(W.Install / "updater.exe", {}), 0);
  TVncViewer screen(screenPort, 20000);

  // The connection error comes first, in a box of its own.
  ASSERT_TRUE(WaitFor([&] { return screen.Windows().W > 0; }, 20000));
  EXPECT_NE(screen.Windows(), kSettingsWindow);
  testing_support::TAppServerProcess server(
      {"--root", W.Server.string(), "--port", std::to_string(port)});
  // Enter closes the box; the settings window follows.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (screen.Windows() == kSettingsWindow) return true;
        screen.Key(testing_support::kKeyReturn);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      20000))
      << W.Log();

  // "Удаленное соединение" is the radio button below the focused first one:
  // Down moves there, Space chooses it, Enter presses OK.
  for (uint32_t key :
       {testing_support::kKeyDown, testing_support::kKeySpace, testing_support::kKeyReturn})
    screen.Key(key);
  // The update runs and, once it is over (its record is written), says so
  // in a box over the settings window, which Enter closes; then the window
  // closes and the program ends.
  const fs::path record = W.BootLog().parent_path() / "UpdateRuns.jsonl";
  ASSERT_TRUE(WaitFor(
      [&] {
        if (W.Log().find("Connection close: ok") != std::string::npos) return true;
        if (fs::exists(record)) screen.Key(testing_support::kKeyReturn);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      30000))
      << W.Log();
  EXPECT_TRUE(W.WaitForUpdaterEnd(10000));
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
  EXPECT_FALSE(fs::exists(W.Install / "lib" / "gone.so"));
  const std::string log = W.Log();
  size_t at = 0;
  for (const char* line : {"Updater is starting..", "Controller stopping...", "Update kind: 2",
                           "Update from server...", "Updater finished", "Connection close: ok"}) {
    const size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " (in this order)\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(log.find("Ошибка"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "started by hand, the program starts no client";
}

}  // namespace
