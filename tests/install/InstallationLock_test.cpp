// One transaction at a time per installation: an update in progress in
// another process (update_driver, stopped in the middle of its transaction)
// holds the installation's lock, and neither a recovery, nor an update run
// or a transaction of this process, nor a recovery in a third process
// touches its tree or its journal; once it is killed, its lock file blocks
// nobody and the next recovery finishes its work.
#include "install/InstallationLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "InstallFixture.h"
#include "install/ClientUpdateClasses.Transaction.h"
#include "install/UpdateRecovery.h"
#include "support/ChildProcess.h"

namespace {

using namespace update_test;

const std::string Driver = std::string(BIN_DIR) + "/update_driver";

class InstallationLockTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    InitBootLogFolder();
    Sandbox.Set("UPDATE_DRIVER_RESOURCES", kTestResources);
  }
  // Every file below the folder (staged files, the journal and the lock file
  // included) with its bytes, time and mode.
  static std::map<std::string, std::string> Everything(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      files[e.path().string().substr(folder.size())] =
          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
          std::to_string(st.st_mode & 07777) + " " + testing_support::ReadFile(e.path());
    }
    return files;
  }
  // The driver's output lines up to its last ("operations <n>").
  static std::vector<std::string> Lines(testing_support::TChildProcess& driver) {
    std::vector<std::string> lines;
    do {
      lines.push_back(driver.ReadLine());
    } while (!lines.back().starts_with("operations "));
    return lines;
  }
  std::string Log() { return testing_support::ReadFile(BootLogFileName()); }
  // What an update of the installation is told while another holds it.
  std::string Busy() const {
    return "Установку в папке " + Install +
           " сейчас обновляет другой экземпляр программы обновления. Дождитесь "
           "окончания того обновления и повторите попытку.";
  }
};

TEST_F(InstallationLockTest, AnUpdateInProgressIsLeftAloneAndAKilledOnesIsRecovered) {
  MakeWorld();
  const std::string oldTree = TreeDigest(Install);
  // A whole run on a copy: the new tree and the number of its file operations.
  const std::string trial = (Sandbox.Root / "trial").string();
  CopyTree(Install, trial);
  long operations = 0;
  {
    testing_support::TChildProcess run({Driver, "update", "share", trial, Share});
    operations = std::stol(Lines(run).back().substr(11));
  }
  const std::string newTree = TreeDigest(trial);
  ASSERT_GT(operations, 10);

  // The update stopped half way through its transaction.
  Sandbox.Set("CLIENTUPDATER_STOP_AT", std::to_string(operations / 2));
  testing_support::TChildProcess owner({Driver, "update", "share", Install, Share});
  ASSERT_EQ(owner.ReadLine(), "ready");
  ASSERT_EQ(owner.ReadLine(), "stopped");
  Sandbox.Unset("CLIENTUPDATER_STOP_AT");
  ASSERT_TRUE(fs::exists(Install + "/" + kJournalFileName));
  const auto during = Everything(Install);
  const size_t logFrom = Log().size();

  const std::string busy = Busy();
  struct Case {
    const char* What;
    std::function<void()> Try;
  } cases[] = {
      {"the recovery of the program's start", [&] { RecoverInstallation(Install); }},
      {"an update run", [&] { TUpdateRun(RunSettings()).Begin(); }},
      {"an update run by another spelling of the folder",
       [&] { TUpdateRun(RunSettings(Install + "//")).Begin(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Try();
      ADD_FAILURE() << "it ran";
    } catch (const EInstallationBusy& e) {
      EXPECT_EQ(e.GetMsg(), busy);
    }
  }
  {
    testing_support::TChildProcess recovery({Driver, "recover", Install});
    const std::vector<std::string> lines = Lines(recovery);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error: " + busy), lines.end())
        << testing::PrintToString(lines);
  }
  EXPECT_EQ(Everything(Install), during) << "the tree or the journal was touched";
  const std::string log = Log().substr(logFrom);
  EXPECT_NE(log.find("ENError: " + busy), std::string::npos) << log;
  EXPECT_EQ(log.find("An interrupted update"), std::string::npos) << log;
  EXPECT_EQ(log.find("Recovery "), std::string::npos) << log;

  // Killed, the owner leaves its lock file and its journal: the next
  // recovery takes the lock and finishes the interrupted work.
  kill(owner.Pid(), SIGKILL);
  owner.Stop();
  ASSERT_TRUE(fs::exists(Install + "/" + kLockFileName));
  EXPECT_NE(RecoverInstallation(Install), TRecovery::Nothing);
  const std::string recovered = TreeDigest(Install);
  EXPECT_TRUE(recovered == oldTree || recovered == newTree) << recovered;
  ShareUpdate();
  EXPECT_EQ(TreeDigest(Install), newTree);
}

// A run that began before its installation was there (a first
// installation) takes the lock as its transaction makes the folder: when
// another updater got there first and holds it, the transaction is refused
// and touches nothing of that update's.
TEST_F(InstallationLockTest, AFirstInstallationInProgressKeepsALaterTransactionOut) {
  MakeWorld();
  fs::remove_all(Install);
  TUpdateRun late(RunSettings());
  EXPECT_EQ(late.Begin(), TRecovery::Nothing);  // nothing there yet: nothing held
  // The other run stops once it has made the folder and taken its lock,
  // before its journal.
  Sandbox.Set("CLIENTUPDATER_STOP_AT", "3");
  testing_support::TChildProcess owner({Driver, "update", "share", Install, Share});
  ASSERT_EQ(owner.ReadLine(), "ready");
  ASSERT_EQ(owner.ReadLine(), "stopped");
  Sandbox.Unset("CLIENTUPDATER_STOP_AT");
  const auto during = Everything(Install);
  try {
    TUpdaterTransaction transaction(late);
    ADD_FAILURE() << "the transaction began";
  } catch (const EInstallationBusy& e) {
    EXPECT_EQ(e.GetMsg(), Busy());
  }
  EXPECT_EQ(late.Transaction(), nullptr);
  EXPECT_EQ(Everything(Install), during);
  kill(owner.Pid(), SIGKILL);
  owner.Stop();
  ShareUpdate();
  EXPECT_EQ(Read("inst/core.bpl"), "core v2");
}

}  // namespace
