// The crash campaign: an update of a real installation runs in a process of
// its own (update_driver) and is killed with SIGKILL at each of its file
// operations in turn and at random moments. After each kill a new process
// recovers the folder as the program's start does: it must hold exactly the
// old or the new tree; a further update must end with the new tree.
// CRASH_CAMPAIGN_KILLS sets the number of kills (default: every operation
// and twenty random moments); CRASH_CAMPAIGN_SEED the random moments' seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "InstallFixture.h"

extern char** environ;

namespace {

using namespace update_test;
using Clock = std::chrono::steady_clock;

const std::string Bin = BIN_DIR;

const char* kCampaignResources =
    R"(<RESOURCELIST><RESOURCE>
  <RESOURCE NAME="UPDATER" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>
  <RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM>
    <ITEM PATH="DESKHOST.EXE"/><ITEM PATH="*.BPL"/><ITEM PATH="*.dll"/><ITEM PATH="lib*\*.so"/>
  </ITEM></RESOURCE>
</RESOURCE></RESOURCELIST>)";

// One driver process with its standard output in a pipe.
class TDriver {
 public:
  TDriver(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> all = {Bin + "/update_driver"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int error = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FOut = fds[0];
    if (error != 0) throw std::runtime_error("cannot start " + all[0]);
  }
  ~TDriver() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    close(FOut);
  }
  // Reads until the driver says it is about to touch the installation.
  void WaitReady() {
    while (Output.find("ready\n") == std::string::npos && ReadMore()) {
    }
  }
  void Kill() { kill(FPid, SIGKILL); }
  // Reads the rest of the output and reaps the process; true when it was
  // killed by SIGKILL, else its exit status in Status.
  bool Wait() {
    while (ReadMore()) {
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // The count the driver printed at its end ("operations <n>"), 0 when none.
  long Operations() const {
    const size_t at = Output.rfind("operations ");
    return at == std::string::npos ? 0 : std::atol(Output.c_str() + at + 11);
  }

  std::string Output;
  int Status = -1;

 private:
  bool ReadMore() {
    char buffer[4096];
    const ssize_t n = read(FOut, buffer, sizeof buffer);
    if (n > 0) Output.append(buffer, static_cast<size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
  }
  pid_t FPid = -1;
  int FOut = -1;
};

// An engine the campaign drives: its name for the driver, and how the
// reference (new) tree is offered to it; returns the driver's source argument.
struct TCampaignEngine {
  std::string Name;
  std::function<std::string(const std::string& share)> Source;
};

void PrintTo(const TCampaignEngine& engine, std::ostream* out) { *out << engine.Name; }

class CrashCampaign : public InstallFixture, public ::testing::WithParamInterface<TCampaignEngine> {
 protected:
  // An installation one version behind: files to replace (one executable),
  // to remove and to add, in the root, a subfolder and a new folder.
  void MakeCampaignWorld() {
    for (const char* name : {"orblink.dll", "core.bpl", "util.bpl"}) {
      Put(std::string("inst/") + name, std::string(name) + " v1");
      Put(std::string("share/") + name, std::string(name) + " v2, a little longer", 1700000100);
    }
    Put("inst/DESKHOST.EXE", "#!/bin/sh\nexit 1\n");
    Put("share/DeskHost.exe", "#!/bin/sh\nexit 0\n", 1700000100);
    fs::permissions(Install + "/DESKHOST.EXE", fs::perms(0755));
    fs::permissions(Share + "/DeskHost.exe", fs::perms(0755));
    Put("share/big.bpl", std::string(300000, 'b'), 1700000100);
    Put("inst/big.bpl", std::string(200000, 'a'));
    for (const char* name : {"same.bpl", "lib/c.so"}) {
      Put(std::string("inst/") + name, "unchanged");
      Put(std::string("share/") + name, "unchanged");
    }
    for (const char* name : {"old.bpl", "gone.bpl", "lib/b.so"})
      Put(std::string("inst/") + name, "dropped");
    Put("inst/lib/a.so", "a v1");
    Put("share/lib/a.so", "a v2", 1700000100);
    for (const char* name : {"new1.bpl", "new2.bpl", "lib/d.so", "lib2/z.so"})
      Put(std::string("share/") + name, std::string("new ") + name, 1700000100);
    Put("inst/notes.txt", "the user's own");
  }
  std::vector<std::string> UpdateArgs() {
    return {"update", GetParam().Name, Install, GetParam().Source(Share)};
  }
  std::vector<std::string> Env() {
    return {std::string("UPDATE_DRIVER_RESOURCES=") + kCampaignResources};
  }
  void RestoreOldTree() {
    fs::remove_all(Install);
    CopyTree(OldCopy, Install);
  }
  std::string OldCopy;
};

TEST_P(CrashCampaign, EveryKillEndsInTheOldOrTheNewTree) {
  MakeCampaignWorld();
  OldCopy = (Sandbox.Root / "old").string();
  CopyTree(Install, OldCopy);
  const std::string oldTree = TreeDigest(Install);

  // A run without a kill: the new tree, the number of operations, the time.
  TDriver reference(UpdateArgs(), Env());
  reference.WaitReady();
  const auto start = Clock::now();
  ASSERT_FALSE(reference.Wait());
  const auto duration = Clock::now() - start;
  ASSERT_EQ(reference.Status, 0) << reference.Output;
  const long operations = reference.Operations();
  const std::string newTree = TreeDigest(Install);
  ASSERT_NE(newTree, oldTree);
  ASSERT_GT(operations, 40);

  const char* wanted = std::getenv("CRASH_CAMPAIGN_KILLS");
  const long kills = wanted ? std::atol(wanted) : std::max(60L, operations + 20);
  const char* seedText = std::getenv("CRASH_CAMPAIGN_SEED");
  const unsigned seed =
      seedText ? static_cast<unsigned>(std::atol(seedText)) : std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 11 / 10);

  long good = 0, rolledBack = 0, rolledForward = 0;
  std::vector<std::string> failures;
  for (long kill = 1; kill <= kills; ++kill) {
    RestoreOldTree();
    // Every operation in turn, again and again, with random moments between.
    const bool atOperation = kill <= operations || (kills > operations + 20 && kill % 2 == 0);
    const long point = atOperation ? (kill - 1) % operations + 1 : 0;
    std::string what = atOperation ? "operation " + std::to_string(point) : "random moment";
    std::vector<std::string> env = Env();
    if (atOperation) env.push_back("CLIENTUPDATER_CRASH_AT=" + std::to_string(point));
    TDriver victim(UpdateArgs(), env);
    victim.WaitReady();
    if (!atOperation) {
      const long delay = moment(random);
      what += " after " + std::to_string(delay) + " us";
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      victim.Kill();
    }
    const bool killed = victim.Wait();
    if (atOperation && !killed) {
      failures.push_back(what + ": not killed: " + victim.Output);
      continue;
    }
    TDriver recovery({"recover", Install}, {});
    recovery.Wait();
    const std::string recovered = TreeDigest(Install);
    if (recovery.Status != 0 || (recovered != oldTree && recovered != newTree)) {
      failures.push_back(what + ": recovery left neither tree: " + recovery.Output + recovered);
      continue;
    }
    TDriver further(UpdateArgs(), Env());
    further.Wait();
    if (further.Status != 0 || TreeDigest(Install) != newTree) {
      failures.push_back(what +
                         ": the further run did not end with the new tree: " + further.Output);
      continue;
    }
    ++good;
    ++(recovered == oldTree ? rolledBack : rolledForward);
  }
  std::printf(
      "crash campaign (%s): %ld kills (%ld file operations, seed %u), %ld good endings: %ld in "
      "the old tree, %ld in the new tree\n",
      GetParam().Name.c_str(), kills, operations, seed, good, rolledBack, rolledForward);
  EXPECT_EQ(good, kills);
  for (size_t i = 0; i < failures.size() && i < 5; ++i) ADD_FAILURE() << failures[i];
}

INSTANTIATE_TEST_SUITE_P(
    Engines, CrashCampaign,
    ::testing::Values(TCampaignEngine{"share", [](const std::string& share) { return share; }}),
    [](const testing::TestParamInfo<TCampaignEngine>& info) { return info.param.Name; });

}  // namespace
