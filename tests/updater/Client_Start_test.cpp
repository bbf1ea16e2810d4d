// The start routine: the registry root that follows the main client's
// version, the migration of the settings from an older version's key, the
// plug-in libraries of a differently named program, and the identity and
// settings the routine completes.
#include "updater/Client_Start.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/InstanceChannel.h"
#include "platform/Registry.h"
#include "support/QtApp.h"
#include "support/Sandbox.h"
#include "support/StoreFileWatch.h"
#include "update/Updater_Params.h"
#include "wire/ClientIniParams.h"

namespace fs = std::filesystem;

namespace {

using testing_support::App;

int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ClientStart : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedParams = ParamList();
    ClientIdentity = TClientIdentity();
  }
  void TearDown() override {
    RemoveInstanceHook();
    TUpdaterParams::Free();
    ParamList() = FSavedParams;
    ClientIdentity = TClientIdentity();
  }
  // A main program of that version ("" for none: a file without a stamp).
  std::string MainProgram(const std::string& version) {
    const fs::path program =
        FSandbox.Root / ("DeskHost-" + std::to_string(++FPrograms) + "-" + version + ".exe");
    if (version.empty()) {
      std::ofstream(program) << "#!/bin/sh\n";
    } else {
      fs::copy_file(std::string(BIN_DIR) + "/DeskHost.exe", program);
      EXPECT_EQ(RunProgram({VERSTAMP_PATH, program.string(), version}), 0);
    }
    return program.string();
  }
  void Key(const std::string& version, const std::string& value) {
    platform::TRegistry store(platform::THive::CurrentUser);
    platform::TRegValue text;
    text.Text = value;
    store.WriteValue("Software\\NRV\\ClientUpdater\\" + version + "\\Updater", "Path", text);
    store.CreateKey("Software\\NRV\\ClientUpdater\\" + version + "\\Updater\\Deeper\\Still");
  }
  testing_support::TSandbox FSandbox;
  TParamList FSavedParams;
  int FPrograms = 0;
};

// The migration, case by case: which keys exist before, which root results,
// which key was copied, and what the root holds afterwards.
TEST_F(ClientStart, RegistryRootFollowsTheMainProgramsVersionAndMigrates) {
  struct Case {
    std::string Version;                // of the main program; "" no stamp, "-" no file
    std::string RegName;                // registry name
    std::vector<std::string> Existing;  // version keys present before
    std::string Root;                   // expected RegistryRoot
    std::string Copied;                 // the key copied ("" for none)
  } cases[] = {
      {"3.0", "", {"2.9"}, "\\Software\\NRV\\ClientUpdater\\3.0\\", ""},
      {"3.1", "", {"2.9"}, "\\Software\\NRV\\ClientUpdater\\3.1\\", ""},
      {"3.2",
       "",
       {"3.0"},
       "\\Software\\NRV\\ClientUpdater\\3.2\\",
       "\\Software\\NRV\\ClientUpdater\\3.0\\"},
      {"3.2",
       "",
       {"3.0", "3.1"},
       "\\Software\\NRV\\ClientUpdater\\3.2\\",
       "\\Software\\NRV\\ClientUpdater\\3.1\\"},
      {"3.2", "", {"3.0", "3.2"}, "\\Software\\NRV\\ClientUpdater\\3.2\\", ""},
      {"2.55",
       "",
       {"2.54"},
       "\\Software\\NRV\\ClientUpdater\\2.55\\",
       "\\Software\\NRV\\ClientUpdater\\2.54\\"},
      {"3.2",
       "X",
       {"3.0", "3.0_X"},
       "\\Software\\NRV\\ClientUpdater\\3.2_X\\",
       "\\Software\\NRV\\ClientUpdater\\3.0_X\\"},
      {"3.2", "X", {"3.1"}, "\\Software\\NRV\\ClientUpdater\\3.2_X\\", ""},
      {"", "", {"3.1"}, "\\Software\\NRV\\ClientUpdater\\\\", ""},
      {"-", "", {"3.1"}, "\\Software\\NRV\\ClientUpdater\\\\", ""},
      {"", "X", {"3.1"}, "\\Software\\NRV\\ClientUpdater\\_X\\", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version + " " + c.RegName);
    testing_support::TSandbox world;  // a fresh registry store
    for (const std::string& key : c.Existing) Key(key, "from " + key);
    const std::string program =
        c.Version == "-" ? (world.Root / "missing.exe").string() : MainProgram(c.Version);
    const auto version = ReadMainProgramVersion(program);
    EXPECT_EQ(VersionedRegistryRoot(version, c.RegName), c.Root);
    const std::string copied = version ? MigrateRegistryRoot(*version, c.RegName) : "";
    EXPECT_EQ(copied, c.Copied);
    platform::TRegistry store(platform::THive::CurrentUser);
    if (!c.Copied.empty()) {
      auto value = store.ReadValue(c.Root + "Updater", "Path");
      ASSERT_TRUE(value);
      EXPECT_EQ(value->Text, "from " + c.Copied.substr(28, c.Copied.size() - 29));
      EXPECT_TRUE(store.KeyExists(c.Root + "Updater\\Deeper\\Still"));
      EXPECT_TRUE(store.KeyExists(c.Copied)) << "the source stays";
    } else if (version && std::find(c.Existing.begin(), c.Existing.end(),
                                    c.Root.substr(28, c.Root.size() - 29)) == c.Existing.end()) {
      EXPECT_FALSE(store.KeyExists(c.Root)) << "the migration creates nothing";
    }
    if (c.Version == "3.2" && c.Existing.size() == 2 && c.Existing[1] == "3.2") {
      EXPECT_EQ(store.ReadValue(c.Root + "Updater", "Path")->Text, "from 3.2");
    }
  }
}

// The whole routine: identity from the command line, the settings key of
// the version in use, the instance hook and the log suffix.
TEST_F(ClientStart, InitClientProcessCompletesTheIdentityAndLoadsTheSettings) {
  App();
  Key("3.1", "//srv/old");
  ParamList() = TParamList({"/PREFIX:A\\B", "/REGNAME:R", "/INI:relative.ini"});
  InitClientProcess(MainProgram("3.2"), [] {});
  EXPECT_EQ(ClientIdentity.IniFileName, "relative.ini");
  EXPECT_EQ(ClientIdentity.InstancePrefix, "A\\B");
  EXPECT_EQ(ClientIdentity.RegistryName, "A\\B_R");
  EXPECT_EQ(ClientIdentity.RegistryRoot, "\\Software\\NRV\\ClientUpdater\\3.2_A\\B_R\\");
  EXPECT_EQ(ClientIdentity.LogSuffix, "A\\B");
  EXPECT_EQ(ClientIdentity.InstanceName, "NRV Soft Mutex: ClientUpdater_A_B");
  // Nothing to migrate for this registry name: the defaults hold.
  EXPECT_EQ(TUpdaterParams::Instance()._UpdateKind(), 3);
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "");
  RemoveInstanceHook();

  // Without switches: the default settings file beside the program, and the
  // settings of 3.1 carried over to 3.2.
  ParamList() = TParamList(std::vector<std::string>{});
  int raised = 0;
  InitClientProcess(MainProgram("3.2"), [&raised] { ++raised; });
  EXPECT_EQ(fs::path(ClientIdentity.IniFileName).filename(), "Vsk2Clnt.ini");
  EXPECT_EQ(ClientIdentity.RegistryRoot, "\\Software\\NRV\\ClientUpdater\\3.2\\");
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "//srv/old");
  EXPECT_EQ(ClientIdentity.InstanceName, "NRV Soft Mutex: ClientUpdater_");

  // A second updater's message, as it sends it, raises the windows once the
  // event loop has run.
  ASSERT_TRUE(platform::SendInstanceMessage(ClientIdentity.InstanceName, "activate"));
  for (int i = 0; i < 300 && raised == 0; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(raised, 1);
  RemoveInstanceHook();
}

// What the start routine writes to the settings store reaches the disk in one
// commit: the new store's tables with the settings key, or the settings
// carried over from the older version; a start with its settings in place
// writes nothing.
TEST_F(ClientStart, TheStartWritesTheStoreInOneCommitOrNotAtAll) {
  App();
  struct Case {
    const char* What;
    std::vector<std::string> Existing;  // version keys present before
    int Commits;
  } cases[] = {
      {"a new store", {}, 1},
      {"the settings of 3.1 carried over", {"3.1"}, 1},
      {"the settings of 3.2 in place", {"3.2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    testing_support::TSandbox world;
    for (const std::string& key : c.Existing) Key(key, "from " + key);
    const std::string program = MainProgram("3.2");
    testing_support::TStoreFileWatch watch;
    InitClientProcess(program, [] {});
    EXPECT_EQ(watch.DatabaseFlushes(), c.Commits);
    if (c.Commits == 0) {
      EXPECT_EQ(watch.AllFlushes(), 0);
    }
    platform::TRegistry store(platform::THive::CurrentUser);
    EXPECT_TRUE(store.KeyExists("Software\\NRV\\ClientUpdater\\3.2\\Updater"));
    RemoveInstanceHook();
    TUpdaterParams::Free();
  }
}

TEST_F(ClientStart, AStartWithoutTheBringToFrontActionIsRefused) {
  App();
  EXPECT_THROW(InitClientProcess(MainProgram("3.2"), nullptr), platform::Exception);
}

TEST_F(ClientStart, PluginLibrariesAreRegisteredOnlyUnderAnotherName) {
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<std::string> currentFolders;
  auto record = [&](const std::string& folder, const std::string& mask) {
    calls.emplace_back(folder, mask);
    currentFolders.push_back(fs::current_path().string());
  };
  const fs::path ini = FSandbox.Root / "Vsk2Clnt.ini";
  const fs::path exe = FSandbox.Root / "bin";
  fs::create_directories(exe);
  const fs::path before = fs::current_path();

  RegisterClientLibraries("UPDATER.EXE", exe.string(), ini.string(), record);
  EXPECT_TRUE(calls.empty()) << "the normally named updater registers nothing";

  RegisterClientLibraries("vsk.exe", exe.string(), ini.string(), record);
  EXPECT_EQ(calls, (decltype(calls){{exe.string(), "*.ocx"}}));

  calls.clear();
  currentFolders.clear();
  std::ofstream(ini) << "[COMMON]\nLibPath= plugins/*.so;\"my libs/*.ocx\"  extra.ocx \n";
  ClientIdentity.IniFileName = ini.string();
  RegisterClientLibraries("vsk.exe", exe.string(), ini.string(), record);
  EXPECT_EQ(calls,
            (decltype(calls){{"", "plugins/*.so"}, {"", "my libs/*.ocx"}, {"", "extra.ocx"}}));
  for (const std::string& folder : currentFolders) EXPECT_EQ(fs::path(folder), exe);
  EXPECT_EQ(fs::current_path(), before) << "the current folder comes back";

  // A failed registration still gives the current folder back.
  EXPECT_THROW(RegisterClientLibraries("vsk.exe", exe.string(), ini.string(),
                                       [](const std::string&, const std::string&) {
                                         throw std::runtime_error("no type library");
                                       }),
               std::runtime_error);
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
