// The hand-over with the main client: waiting for it to end and starting it
// again, in this process and between real updater and client processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "platform/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "support/Sandbox.h"
#include "updater/Main_Proc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Items = std::vector<std::string>;

namespace {

const std::string Bin = BIN_DIR;

// Records what the progress window was asked to do.
struct TWindowLog {
  int Created = 0;
  std::string Caption;
  std::vector<std::string> Statuses;
  int Position = 0;
};

class TRecordingWindow : public IProgressWindow {
 public:
  explicit TRecordingWindow(TWindowLog& log) : FLog(log) { ++FLog.Created; }
  void SetCaption(const std::string& caption) override { FLog.Caption = caption; }
  void SetStatusText(const std::string& text) override { FLog.Statuses.push_back(text); }
  void SetStatus(const std::string& text) override {
    if (FLog.Position < 100) ++FLog.Position;
    FLog.Statuses.push_back(text);
  }
  void SetMax(int) override {}
  int Position() const override { return FLog.Position; }
  void Show() override {}

 private:
  TWindowLog& FLog;
};

// Reads the records DeskHost.exe appends: "ARGS n" and n length-prefixed items.
std::vector<Items> ReadArgRecords(const fs::path& file) {
  std::istringstream in(testing_support::ReadFile(file));
  std::vector<Items> records;
  std::string word;
  size_t count;
  while (in >> word >> count) {
    Items items;
    for (size_t i = 0; i < count; ++i) {
      size_t length;
      in >> length;
      in.get();
      std::string item(length, '\0');
      in.read(item.data(), length);
      in.get();
      items.push_back(item);
    }
    records.push_back(items);
  }
  return records;
}

template <typename Predicate>
bool WaitFor(Predicate done, int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    FSandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "10");
    ClientIdentity = TClientIdentity();
    ClientIdentity.InstanceName = MakeInstanceName("ClientUpdater", "");
    FSavedParams = ParamList();
    SetProgressWindowFactory([this] { return std::make_shared<TRecordingWindow>(FWindow); });
  }
  void TearDown() override {
    SetProgressWindowFactory(nullptr);
    ParamList() = FSavedParams;
    ClientIdentity = TClientIdentity();
    for (int pid : FChildren) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  int Spawn(const std::string& file, const Items& args) {
    int pid = platform::StartDetached(file, platform::JoinParamsText(args));
    if (pid > 0) FChildren.push_back(pid);
    return pid;
  }
  testing_support::TSandbox FSandbox;
  TWindowLog FWindow;
  TParamList FSavedParams;
  std::vector<int> FChildren;
};

TEST_F(HandOver, NothingToWaitForShowsNoWindow) {
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  for (Items items : {Items{}, Items{"/ROOTPROCESS:0"}, Items{"/ROOTPROCESS:junk"},
                      Items{"/ROOTPROCESS:" + std::to_string(ended)}}) {
    ParamList() = TParamList(items);
    EXPECT_NO_THROW(WaitForRootProcess());
  }
  EXPECT_EQ(FWindow.Created, 0);
}

TEST_F(HandOver, WaitEndsWhenTheClientEnds) {
  int pid = Spawn("/bin/sleep", {"0.3"});
  ParamList() = TParamList({"/ROOTPROCESS:" + std::to_string(pid)});
  EXPECT_NO_THROW(WaitForRootProcess());
  EXPECT_EQ(FWindow.Created, 1);
  EXPECT_EQ(FWindow.Caption, "Обновление файлов программы");
  ASSERT_FALSE(FWindow.Statuses.empty());
  EXPECT_EQ(FWindow.Statuses.front(), "Ожидание завершения клиента");
  EXPECT_LT(FWindow.Position, 100);
}

TEST_F(HandOver, ClientThatNeverEndsFailsAfterAHundredSteps) {
  int pid = Spawn("/bin/sleep", {"60"});
  ParamList() = TParamList({"/ROOTPROCESS:" + std::to_string(pid)});
  auto start = Clock::now();
  try {
    WaitForRootProcess();
    FAIL() << "the wait must fail";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, "Не дождались завершения родительского процесса");
  }
  EXPECT_EQ(FWindow.Position, 100);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));  // 100 steps of 10 ms
}

TEST_F(HandOver, RestartClientWaitsTenStepsForAnInstanceThenStartsAnyway) {
  auto args = FSandbox.Root / "client-args";
  FSandbox.Set("DESKHOST_ARGS_FILE", args.string());
  FSandbox.Set("DESKHOST_EXIT_FILE", (FSandbox.Root / "exit").string());
  std::ofstream(FSandbox.Root / "exit") << "";
  auto instance = platform::TNamedMutex::TryCreate(ClientIdentity.InstanceName);
  ASSERT_TRUE(instance);
  ParamList() = TParamList({"/X:1", "/ROOTPROCESS:42", "/UPDATEMODE", "/UPDATEKIND:2"});
  auto start = Clock::now();
  RestartClient();
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(args).empty(); }, 10000));
  EXPECT_EQ(ReadArgRecords(args).front(),
            (Items{"/X:1", "/ROOTPROCESS:42", "/UPDATEKIND:2", "/AFTERUPDATE"}));
}

TEST_F(HandOver, InstanceSwitchMeansNoClientRuns) {
  auto instance = platform::TNamedMutex::TryCreate(ClientIdentity.InstanceName);
  ParamList() = TParamList(Items{});
  EXPECT_TRUE(IsClientInstanceRunning());
  ParamList() = TParamList({"/instance"});
  EXPECT_FALSE(IsClientInstanceRunning());
}

// The whole hand-over between real processes: the client starts the updater
// and ends; the updater waits for it and starts it again with its items less
// "/UPDATEMODE" and with "/AFTERUPDATE".
TEST_F(HandOver, ClientIsStartedAgainWithTheUpdatersItems) {
  auto args = FSandbox.Root / "client-args";
  auto exitFile = FSandbox.Root / "exit";
  FSandbox.Set("DESKHOST_ARGS_FILE", args.string());
  FSandbox.Set("DESKHOST_EXIT_FILE", exitFile.string());
  FSandbox.Set("DESKHOST_START_UPDATER", Bin + "/updater.exe");
  FSandbox.Set("DESKHOST_UPDATE_KIND", "2");
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  Items own = {"/X:1", "/UPDATESHAREPATH:/mnt/общая папка", "say \"hi\"", "", "/PREFIX:T"};
  int client = Spawn(Bin + "/DeskHost.exe", own);
  ASSERT_GT(client, 0);
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(args).empty(); }, 10000));
  // The updater now holds its mutex and waits for the client to end.
  ASSERT_TRUE(
      WaitFor([] { return platform::TNamedMutex::Exists("NRV Soft Mutex: updater"); }, 10000));
  std::ofstream(exitFile) << "";
  ASSERT_TRUE(WaitFor([&] { return ReadArgRecords(args).size() >= 2; }, 20000));
  auto records = ReadArgRecords(args);
  Items expected = own;
  expected.push_back("/ROOTPROCESS:" + std::to_string(client));
  expected.push_back("/UPDATEKIND:2");
  expected.push_back("/AFTERUPDATE");
  EXPECT_EQ(records[0], own);
  EXPECT_EQ(records[1], expected);
  // The prefix of the run sends the updater's log to its own file.
  auto log = FSandbox.Root / "data" / "ClientUpdater" / "ClientLog" / "VskBoot_T.log";
  EXPECT_TRUE(WaitFor(
      [&] { return testing_support::ReadFile(log).find("Updater finished") != std::string::npos; },
      10000));
}

TEST_F(HandOver, SecondUpdaterEndsAtOnceAndSilently) {
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  int sleeper = Spawn("/bin/sleep", {"60"});
  Items args = {"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(sleeper), "/INSTANCE"};
  int first = Spawn(Bin + "/updater.exe", args);
  ASSERT_TRUE(
      WaitFor([] { return platform::TNamedMutex::Exists("NRV Soft Mutex: updater"); }, 10000));
  auto log = FSandbox.Root / "data" / "ClientUpdater" / "ClientLog" / "VskBoot.log";
  // The first one takes the lock before its first log line: wait for that too.
  ASSERT_TRUE(WaitFor(
      [&] {
        return testing_support::ReadFile(log).find("Updater is starting..") != std::string::npos;
      },
      10000));
  std::string before = testing_support::ReadFile(log);
  int second = Spawn(Bin + "/updater.exe", args);
  auto process = platform::TProcessHandle::Open(second);
  if (process) {
    EXPECT_EQ(process->Wait(10000), platform::TWaitResult::Ended);
  }
  int status = -1;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing_support::ReadFile(log), before) << "the second updater must log nothing";
  EXPECT_TRUE(platform::TNamedMutex::Exists("NRV Soft Mutex: updater"));
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  EXPECT_FALSE(platform::TNamedMutex::Exists("NRV Soft Mutex: updater"));
}

}  // namespace
