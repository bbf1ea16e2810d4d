// The whole program between real processes: the client stand-in starts the
// updater in update mode and ends; the updater logs in to the reference
// application server, updates the installation and starts the client again.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "ProgramWorld.h"
#include "install/UpdateJournal.h"
#include "platform/FileLock.h"

namespace {

using namespace program_test;

// The client's switches, then what the updater adds and removes.
Items Restarted(const Items& own, pid_t client, const std::string& kind) {
  // The lists are compared whole, so the order of the added switches counts: own switches
  // {"/X:1"}, client 123 and kind "2" give "/X:1", "/ROOTPROCESS:123", "/UPDATEKIND:2",
  // "/AFTERUPDATE".
  Items expected = own;
  expected.push_back("/ROOTPROCESS:" + std::to_string(client));
  expected.push_back("/UPDATEKIND:" + kind);
  expected.push_back("/AFTERUPDATE");
  return expected;
}

// The client starts the updater and ends once the updater waits for it;
// returns the client's process id after the updater has ended.
pid_t UpdateStartedByTheClient(TProgramWorld& W, const Items& own, const std::string& kind) {
  // Set before the client is spawned, because a process receives its environment when it starts.
  W.FSandbox.Set("DESKHOST_UPDATE_KIND", kind);
  const pid_t client = W.Spawn(W.Install / "DeskHost.exe", own);
  EXPECT_GT(client, 0);
  // The first record shows that the client is up and has written down its own switches.
  EXPECT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000));
  EXPECT_TRUE(
      WaitFor([&] { return W.Log().find("Controller stopping...") != std::string::npos; }, 20000));
  // The exit file may appear only after the updater has logged that it is stopping the controller;
  // written earlier, it could let the client end before the updater waits for it. The file stays
  // in place, so the client started again ends by itself too.
  W.Put(W.ExitFile(), "");
  EXPECT_TRUE(W.WaitForUpdaterEnd()) << W.Log();
  // The new client writes its record in its own time, possibly after the updater has let its lock
  // go, so the second record needs a wait of its own.
  EXPECT_TRUE(WaitFor([&] { return ReadArgRecords(W.ArgsFile()).size() >= 2; }, 20000));
  return client;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own sandbox,
// installation and server, here in the default HTTP mode.
class Program : public ::testing::Test {
 protected:
  pid_t ClientRunsTheUpdate(const Items& own, const std::string& kind) {
    return UpdateStartedByTheClient(W, own, kind);
  }
  TProgramWorld W;
};

// The program with the installation's settings selecting either transport.
class ProgramOverTransport : public ::testing::TestWithParam<std::string> {
 protected:
  pid_t ClientRunsTheUpdate(const Items& own, const std::string& kind) {
    return UpdateStartedByTheClient(W, own, kind);
  }
  // The one path that the server's request log must show for the mode under test.
  std::string Path() const { return GetParam() == "HTTP" ? "/app" : "corba/TransactEngine"; }
  TProgramWorld W{GetParam()};
};

// The mode itself becomes the end of the test's name, such as "/HTTP", so a mode may hold only
// letters, digits and underscores and may not occur twice.
INSTANTIATE_TEST_SUITE_P(Transports, ProgramOverTransport,
                         ::testing::ValuesIn(testing_support::kTransportModes),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(ProgramOverTransport, UpdateModeUpdatesFromTheServerAndStartsTheClientAgain) {
  // The second switch holds a blank and quotes, so it comes back unchanged only if the quoting
  // holds both on the way to the first client and on the way through the updater to the second.
  const Items own = {"/X:1", "say \"hi\""};
  const pid_t client = ClientRunsTheUpdate(own, "2");
  const auto records = ReadArgRecords(W.ArgsFile());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], Restarted(own, client, "2"));
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
  // "gone.so" matches the client's mask "lib\*.so" but is not in the reference, so it is deleted;
  // "notes.txt" matches no mask and has to stay as it was.
  EXPECT_FALSE(fs::exists(W.Install / "lib" / "gone.so"));
  EXPECT_EQ(W.Read(W.Install / "notes.txt"), "outside every resource");
  // The reference copy of "plugin.so" is written as a plain file without the execute bit, so the
  // bit seen here has to come from the update.
  EXPECT_TRUE(TProgramWorld::Executable(W.Install / "lib" / "plugin.so"));
  EXPECT_TRUE(TProgramWorld::Executable(W.Install / "DeskHost.exe"));
  const std::string log = W.Log();
  for (const char* line : {"Updater is starting..", "Controller stopping...", "Update kind: 2",
                           "Update from server...", "Updater finished", "Connection closing...",
                           "Connection close: ok"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(log.find("Ошибка"), std::string::npos) << log;
  // Every request went over the installation's transport: the login, the
  // parameters, the comparison, the parts and the logout.
  std::set<std::string> paths;
  // A request is listed by its "action" if it has one and by its "op" otherwise, which lets one
  // expected list serve both transports.
  std::vector<std::string> actions;
  for (const auto& request : W.FServer->Server->Log()) {
    paths.insert(request.at("path"));
    actions.push_back(request.count("action") ? request.at("action") : request.at("op"));
  }
  EXPECT_EQ(paths, std::set<std::string>{Path()});
  // Six is the least a whole update can take: the four opening requests, one for file parts and
  // the logout. The check also keeps begin() + 4 below within the list.
  ASSERT_GE(actions.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(actions.begin(), actions.begin() + 4),
            (std::vector<std::string>{"check_sessions_count", "login", "get_resource_description",
                                      "compare_files"}));
  EXPECT_EQ(actions.back(), "logout");
}

TEST_F(Program, UpdateModeUpdatesFromAShare) {
  // The blank in the folder's name tests that the share path survives as a single switch.
  const fs::path share = W.FSandbox.Root / "share folder";
  fs::copy(W.Reference(), share, fs::copy_options::recursive);
  // No name or mask in kResources matches this file, so finding it in the installation would mean
  // that the share was copied without regard to the resource list.
  W.Put(share / "orblink.dll", "the share holds the bridge library");
  const Items own = {"/UPDATESHAREPATH:" + share.string()};
  const pid_t client = ClientRunsTheUpdate(own, "4");
  const auto records = ReadArgRecords(W.ArgsFile());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], Restarted(own, client, "4"));
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
  EXPECT_FALSE(fs::exists(W.Install / "lib" / "gone.so"));
  EXPECT_FALSE(fs::exists(W.Install / "orblink.dll")) << "no resource lists the bridge";
  EXPECT_TRUE(TProgramWorld::Executable(W.Install / "DeskHost.exe"));
  EXPECT_NE(W.Log().find("Update kind: 4"), std::string::npos);
  EXPECT_EQ(W.Log().find("Update from server..."), std::string::npos);
}

TEST_P(ProgramOverTransport, AFailedUpdateRollsBackShowsTheErrorAndStillStartsTheClient) {
  // The fault has to be in the server's settings before the client starts the update that is meant
  // to run into it.
  W.ServerFaults("short_part_size=Extra.bpl");
  const pid_t client = ClientRunsTheUpdate({}, "2");
  const auto records = ReadArgRecords(W.ArgsFile());
  ASSERT_EQ(records.size(), 2u);
  // The client gets the same added switches after a failure as after a success, "/AFTERUPDATE"
  // included.
  EXPECT_EQ(records[1], Restarted({}, client, "2"));
  // One check for each kind of change to be undone: a file replaced, a file deleted and a file
  // added.
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
  EXPECT_TRUE(fs::exists(W.Install / "lib" / "gone.so"));
  EXPECT_FALSE(fs::exists(W.Install / "Extra.bpl"));
  EXPECT_NE(W.Log().find("Ошибка в процессе обновления. \n\rТекст ошибки: Assertion failure"),
            std::string::npos)
      << W.Log();
}

TEST_F(Program, AMissingSettingsFileEndsWithCodeOneAndRemovesTheBridgeCopy) {
  fs::remove(W.Install / "Vsk2Clnt.ini");
  // An HTTP world does not install the bridge library, so it is put there by hand to give the
  // updater something to copy.
  fs::copy_file(fs::path(BIN_DIR) / "orblink.dll", W.Install / "orblink.dll");
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE"}), 1);
  const std::string message =
      "Не найден файл параметров \"" + (W.Install / "Vsk2Clnt.ini").string() + "\"";
  EXPECT_NE(W.StdErr.find(message), std::string::npos) << W.StdErr;
  const std::string log = W.Log();
  EXPECT_NE(log.find("ENError: " + message), std::string::npos) << log;
  // Log lines end in "\r\n", so the pattern stops the path at "\r". The match points into the log
  // string, which therefore has to outlive it.
  const std::smatch copy = [&] {
    std::smatch m;
    std::regex_search(log, m, std::regex("Bridge library copied to ([^\r]+)"));
    return m;
  }();
  // A failed search leaves the match empty with size 0; this stops the test before copy[1] is
  // used.
  ASSERT_EQ(copy.size(), 2u) << log;
  const fs::path bridge = copy[1].str();
  EXPECT_EQ(bridge.filename(), "orblink.dll.!!!");
  EXPECT_EQ(bridge.parent_path().parent_path(), W.FSandbox.Root / "tmp");
  EXPECT_FALSE(fs::exists(bridge.parent_path())) << "the private folder goes with the copy";
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "no client is started";
}

TEST_F(Program, AnUnreachableServerShowsTheConnectionErrorThenTheSettingsWindow) {
  W.ClientSettings("http://127.0.0.1:1/app");
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0);
  // Without a display the windows are written to standard error. The second search starts at the
  // connection error, so the settings window's text counts only if it comes after it.
  const size_t box = W.StdErr.find("Не удалось подключиться к серверу приложения.\n\n");
  ASSERT_NE(box, std::string::npos) << W.StdErr;
  EXPECT_NE(W.StdErr.find("Окно настроек обновления недоступно", box), std::string::npos)
      << W.StdErr;
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "no client is started";
  EXPECT_NE(W.Log().find("Connection close: ok"), std::string::npos);
}

TEST_F(Program, ASecondUpdaterEndsSilentlyAndTheEndOfTheSessionEndsTheFirstInOrder) {
  // At the world's usual 20 ms the same number of steps would last only 2 s, which could run out
  // while the second updater is still being tried.
  W.FSandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "200");  // 20 s of waiting at most
  // A process that stays alive stands in for the client, so the first updater keeps waiting and
  // holding its lock.
  const pid_t busy = W.Spawn("/bin/sleep", {"60"});
  const Items args = {"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(busy), "/UPDATEKIND:2"};
  const pid_t first = W.Spawn(W.Install / "updater.exe", args);
  ASSERT_TRUE(
      WaitFor([&] { return W.Log().find("Controller stopping...") != std::string::npos; }, 20000))
      << W.Log();
  // Taken while the first updater does nothing but wait, so any growth of the log during the next
  // run would come from the second one.
  const std::string before = W.Log();
  EXPECT_EQ(W.RunUpdater(args), 0);
  EXPECT_EQ(W.StdErr, "");
  EXPECT_EQ(W.Log(), before) << "the second updater logs nothing";
  EXPECT_TRUE(W.UpdaterRuns());

  ASSERT_EQ(kill(first, SIGTERM), 0);
  ASSERT_TRUE(W.WaitForUpdaterEnd(20000)) << W.Log();
  // Cuts off what was logged before the signal, leaving only the lines of the shutdown.
  const std::string log = W.Log().substr(before.size());
  const size_t signal = log.find("System shutdown signal received.\r\n");
  ASSERT_NE(signal, std::string::npos) << log;
  // The anchored pattern requires the "successfully quitted" line directly after the signal line,
  // with nothing logged between them.
  EXPECT_TRUE(std::regex_search(
      log.substr(signal),
      std::regex("^System shutdown signal received\\.\r\n[0-9. :]+ ClientUpdater Client "
                 "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+ successfully quitted\\.\r\n")))
      << log;
  EXPECT_LT(signal, log.find("Updater finished"));
  EXPECT_EQ(log.find("Ошибка"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "the ending session starts no client";
}

// The help is Russian, in the shape a manual page is made from.
TEST_F(Program, HelpPrintsTheSwitchesFilesAndEnvironmentAndDoesNothingElse) {
  for (const char* ask : {"--help", "-h", "/?"}) {
    SCOPED_TRACE(ask);
    EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", ask}), 0);
    EXPECT_EQ(W.StdOut.rfind("Использование: updater.exe [КЛЮЧ]...\n", 0), 0u) << W.StdOut;
    size_t at = 0;
    for (const char* part :
         {"Ключи", "/UPDATEMODE", "/ROOTPROCESS", "/UPDATEKIND", "/UPDATESHAREPATH", "/INI",
          "/PREFIX", "/REGNAME", "/INSTANCE", "-h, --help", "Файлы", "Vsk2Clnt.ini", "VskBoot.log",
          "Переменные окружения", "XDG_DATA_HOME", "CLIENTUPDATER_ANSI_CODEPAGE",
          "CLIENTUPDATER_WAIT_STEP_MS"}) {
      const size_t found = W.StdOut.find(part, at);
      EXPECT_NE(found, std::string::npos) << part << " (in this order)";
      if (found != std::string::npos) at = found;
    }
    for (const char* english : {"Usage", "Switches", "Files read", "Environment", "shared folder"})
      EXPECT_EQ(W.StdOut.find(english), std::string::npos) << english;
  }
  EXPECT_FALSE(fs::exists(W.BootLog())) << "nothing is logged";
  EXPECT_FALSE(fs::exists(W.ArgsFile()));
}

// A share update of the installation killed in the middle of its commit is
// finished (or undone) by the next start, before anything else happens, even
// when the server cannot be reached.
TEST_F(Program, AnInterruptedUpdateIsRecoveredAtStartBeforeAnythingElse) {
  const fs::path share = W.FSandbox.Root / "share";
  fs::copy(W.Reference(), share, fs::copy_options::recursive);
  W.Put(share / "orblink.dll", "the bridge");
  W.Put(share / "updater.exe", W.Read(W.Install / "updater.exe"));
  // Runs the update in a separate process, since the crash ends it. The variable stands in front
  // of the command and so holds for that run only; the updater started later does not see it.
  auto driver = [&](const fs::path& install, const std::string& crashAt) {
    const fs::path out = W.FSandbox.Root / "driver.txt";
    const std::string command = "CLIENTUPDATER_CRASH_AT=" + crashAt + " '" + BIN_DIR +
                                "/update_driver' update share '" + install.string() + "' '" +
                                share.string() + "' >'" + out.string() + "' 2>&1";
    std::system(command.c_str());
    return W.Read(out);
  };
  setenv("UPDATE_DRIVER_RESOURCES", kResources, 1);
  // How many changing file operations a whole update takes, on a copy.
  const fs::path trial = W.FSandbox.Root / "trial";
  // The trial has the same files and share as the installation, so its count holds there too,
  // while the installation itself stays untouched.
  fs::copy(W.Install, trial, fs::copy_options::recursive);
  std::smatch count;
  const std::string report = driver(trial, "0");
  ASSERT_TRUE(std::regex_search(report, count, std::regex("operations ([0-9]+)"))) << report;
  const long operations = std::stol(count[1]);
  // Keeps the crash point away from the very start: with 20 operations the second run is told to
  // crash at 18.
  ASSERT_GT(operations, 4);
  const std::string oldCore = W.Read(W.Install / "Core.bpl");
  // The last operations are the commit's: killed there, the journal stays.
  driver(W.Install, std::to_string(operations - 2));
  unsetenv("UPDATE_DRIVER_RESOURCES");
  // Without a journal left behind there would be nothing to recover, and the checks below would
  // prove nothing.
  ASSERT_TRUE(fs::exists(W.Install / kJournalFileName));

  W.ClientSettings("http://127.0.0.1:1/app");
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0);
  EXPECT_FALSE(fs::exists(W.Install / kJournalFileName));
  const std::string core = W.Read(W.Install / "Core.bpl");
  // Recovery may go forward or back, so both contents are accepted, but not a mixture or a damaged
  // file.
  EXPECT_TRUE(core == oldCore || core == W.Read(share / "Core.bpl")) << core;
  for (const auto& entry : fs::recursive_directory_iterator(W.Install))
    EXPECT_EQ(entry.path().string().find(".~"), std::string::npos) << entry.path();
  const std::string log = W.Log();
  // The last start in the log is the one just made; both searches begin there, so lines of earlier
  // runs cannot satisfy the order.
  const size_t start = log.rfind("Updater is starting..");
  const size_t found = log.find("An interrupted update of ", start);
  ASSERT_NE(found, std::string::npos) << log;
  EXPECT_LT(found, log.find("Не удалось подключиться", start)) << log;
}

// The processes that run the installation's client.
std::vector<pid_t> ClientsRunning(const TProgramWorld& W) {
  std::vector<pid_t> pids;
  std::error_code error;
  const fs::path client = W.Install / "DeskHost.exe";
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::read_symlink(entry.path() / "exe", error) == client) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Two updaters of one installation: the second runs where the first's
// single-instance lock cannot be seen (a job without the user's runtime
// folder), finds the first's transaction under way, says so and ends without
// touching the tree or the journal, and starts its client again. The first
// killed, its lock file blocks nobody: the next start recovers what it left
// and updates, and no program left running holds the installation's lock.
TEST_F(Program, ASecondUpdaterLeavesTheRunningUpdateAloneAndAKilledOneIsRecovered) {
  W.ServerFaults("stall_part=Extra.bpl");  // the first one's transaction stays open
  const Items args = {"/UPDATEMODE", "/UPDATEKIND:2"};
  const pid_t first = W.Spawn(W.Install / "updater.exe", args);
  // Every file but the stalled one staged (what goes is moved aside after the
  // fetch), and nothing moving.
  const auto everything = [&] {
    std::map<std::string, std::string> files;
    std::error_code error;  // a file may go while the first one works
    for (const auto& e : fs::recursive_directory_iterator(W.Install, error)) {
      const auto time = fs::last_write_time(e.path(), error);
      if (!error && e.is_regular_file(error))
        files[e.path().string()] =
            std::to_string(time.time_since_epoch().count()) + " " + W.Read(e.path());
    }
    return files;
  };
  std::map<std::string, std::string> during;
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto now = everything();
        const bool settled = now == during && now.count((W.Install / kJournalFileName).string()) &&
                             now.count((W.Install / "Core.bpl.~prt").string());
        during = now;
        return settled;
      },
      20000))
      << W.Log();
  const size_t logFrom = W.Log().size();

  W.FSandbox.Unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(W.RunUpdater(args), 1);
  W.FSandbox.Set("XDG_RUNTIME_DIR", (W.FSandbox.Root / "runtime").string());
  const std::string busy = "Установку в папке " + W.Install.string() +
                           " сейчас обновляет другой экземпляр программы обновления. Дождитесь "
                           "окончания того обновления и повторите попытку.";
  EXPECT_NE(W.StdErr.find(busy), std::string::npos) << W.StdErr;
  std::string log = W.Log().substr(logFrom);
  EXPECT_NE(log.find(busy), std::string::npos) << log;
  EXPECT_EQ(log.find("An interrupted update"), std::string::npos) << log;
  EXPECT_EQ(log.find("Recovery "), std::string::npos) << log;
  EXPECT_EQ(everything(), during) << "the second updater touched the tree or the journal";
  EXPECT_TRUE(WaitFor([&] { return ReadArgRecords(W.ArgsFile()).size() == 1; }, 20000))
      << "the second updater's client is started again";

  ASSERT_EQ(kill(first, SIGKILL), 0);
  waitpid(first, nullptr, 0);
  W.FServer->Settings(TProgramWorld::ServerSettings(""));
  EXPECT_EQ(W.RunUpdater(args), 0);
  log = W.Log().substr(logFrom);
  EXPECT_NE(log.find("An interrupted update of " + W.Install.string() + " was found"),
            std::string::npos)
      << log;
  EXPECT_TRUE(W.InstallationEqualsReference()) << log;
  EXPECT_FALSE(fs::exists(W.Install / kJournalFileName));
  ASSERT_TRUE(WaitFor([&] { return ReadArgRecords(W.ArgsFile()).size() == 2; }, 20000));
  // The clients still run: neither holds the lock.
  EXPECT_EQ(ClientsRunning(W).size(), 2u);
  EXPECT_TRUE(platform::TFileLock::TryTake((W.Install / kLockFileName).string()));
  W.Put(W.ExitFile(), "");
  EXPECT_TRUE(WaitFor([&] { return ClientsRunning(W).empty(); }, 20000));
}

}  // namespace
