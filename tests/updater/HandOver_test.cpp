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
#include "support/DeskHostRecords.h"
#include "support/Guards.h"
#include "support/Sandbox.h"
#include "support/ScriptedWindows.h"
#include "updater/Main_Proc.HandOver.h"
#include "updater/Main_Proc.Run.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Items = std::vector<std::string>;

namespace {

const std::string Bin = BIN_DIR;

using testing_support::ReadArgRecords;
using testing_support::WaitFor;

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    ClientIdentity = TClientIdentity();
    ClientIdentity.InstanceName = MakeInstanceName("ClientUpdater", "");
  }
  void TearDown() override {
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
  // The one progress window the wait showed.
  const testing_support::TRecordingProgress& Window() const {
    return *FWindows->ProgressWindows.at(0);
  }
  // Programs started without a display: the console windows.
  void WithoutDisplay() {
    FSandbox.Unset("QT_QPA_PLATFORM");
    FSandbox.Unset("DISPLAY");
    FSandbox.Unset("WAYLAND_DISPLAY");
  }
  testing_support::TRestore<TClientIdentity> FIdentity{ClientIdentity};
  testing_support::TRestore<TParamList> FParams{ParamList()};
  testing_support::TSandbox FSandbox;
  testing_support::TScriptedWindowsGuard FWindows;
  // Steps of 10 ms: the waits of a test take a second at most.
  const TWaitPolicy FWait{10};
  std::vector<int> FChildren;
};

TEST_F(HandOver, NothingToWaitForShowsNoWindow) {
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  for (Items items : {Items{}, Items{"/ROOTPROCESS:0"}, Items{"/ROOTPROCESS:-7"},
                      Items{"/ROOTPROCESS:" + std::to_string(ended)}}) {
    ParamList() = TParamList(items);
    EXPECT_NO_THROW(WaitForRootProcess(FWait)) << items.size();
  }
  EXPECT_TRUE(FWindows->ProgressWindows.empty());
}

// A value that is no number says nothing about which process holds the
// files: the run fails instead of going on at once.
TEST_F(HandOver, RootProcessThatIsNoNumberFailsTheRun) {
  const int running = Spawn("/bin/sleep", {"60"});
  for (const std::string& item :
       {std::string("/ROOTPROCESS:junk"), std::string("/ROOTPROCESS"), std::string("/ROOTPROCESS:"),
        "/ROOTPROCESS:" + std::to_string(running) + "x", std::string("/ROOTPROCESS:99999999999")}) {
    ParamList() = TParamList({item});
    try {
      WaitForRootProcess(FWait);
      ADD_FAILURE() << item << ": the wait must fail";
    } catch (const platform::EConvertError& e) {
      EXPECT_NE(e.Message.find("is not a valid integer value"), std::string::npos) << e.Message;
    }
  }
  EXPECT_TRUE(FWindows->ProgressWindows.empty());
}

TEST_F(HandOver, UpdateErrorTextNamesTheError) {
  EXPECT_EQ(UpdateErrorText("'x' is not a valid integer value"),
            "Ошибка в процессе обновления. \n\rТекст ошибки: 'x' is not a valid integer value");
}

TEST_F(HandOver, WaitEndsWhenTheClientEnds) {
  int pid = Spawn("/bin/sleep", {"0.3"});
  ParamList() = TParamList({"/ROOTPROCESS:" + std::to_string(pid)});
  EXPECT_NO_THROW(WaitForRootProcess(FWait));
  ASSERT_EQ(FWindows->ProgressWindows.size(), 1u);
  EXPECT_EQ(Window().Caption, "Обновление файлов программы");
  EXPECT_TRUE(Window().Shown);
  ASSERT_FALSE(Window().Statuses.empty());
  EXPECT_EQ(Window().Statuses.front(), "Ожидание завершения клиента");
  EXPECT_LT(Window().Position(), 100);
}

TEST_F(HandOver, ClientThatNeverEndsFailsAfterAHundredSteps) {
  int pid = Spawn("/bin/sleep", {"60"});
  ParamList() = TParamList({"/ROOTPROCESS:" + std::to_string(pid)});
  auto start = Clock::now();
  try {
    WaitForRootProcess(FWait);
    FAIL() << "the wait must fail";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, "Не дождались завершения родительского процесса");
  }
  EXPECT_EQ(Window().Position(), 100);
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
  RestartClient(FWait);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(args).empty(); }, 10000));
  EXPECT_EQ(ReadArgRecords(args).front(),
            (Items{"/X:1", "/ROOTPROCESS:42", "/UPDATEKIND:2", "/AFTERUPDATE"}));
}

TEST_F(HandOver, InstanceSwitchMeansNoClientRuns) {
  auto instance = platform::TNamedMutex::TryCreate(ClientIdentity.InstanceName);
  ParamList() = TParamList(Items{});
  EXPECT_TRUE(IsClientInstanceRunning());
  // The mutex is still held here, so the answer changes through the switch alone.
  ParamList() = TParamList({"/instance"});
  EXPECT_FALSE(IsClientInstanceRunning());
}

}  // namespace
