// An installation that the members of one group update, each as a user of
// their own, as a packaged one is laid out: root's folder, of the group,
// set-group-ID and group-writable (2775), with root's files in it. The
// update runs in update_driver processes of the members (real users with
// their own umask and folders; the test runs as root to be them), and one
// member's interrupted update is finished by another's run, which then
// updates: the journal, the lock, the folders and the staged files one
// member leaves serve the next.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>

#include "install/InstallFixture.h"
#include "install/UpdateJournal.h"
#include "support/AppServerRoot.h"

extern char** environ;

namespace {

using namespace update_test;

const std::string Driver = std::string(BIN_DIR) + "/update_driver";

constexpr gid_t kGroup = 54321;  // the installation's group

// A user of the installation's group: a user id of its own (its own group
// of the same number first, the installation's group beside it) and a umask.
struct TMember {
  uid_t Uid;
  mode_t Umask;
};
constexpr TMember kRoot{0, 022};  // root, as the package's scripts

// Becomes the member in a child process just forked (async-signal-safe calls
// only); false when the system refuses.
bool Become(const TMember& AWho) {
  const gid_t groups[] = {static_cast<gid_t>(AWho.Uid), kGroup};
  ::umask(AWho.Umask);
  return AWho.Uid == 0 ||
         (setgroups(2, groups) == 0 && setgid(AWho.Uid) == 0 && setuid(AWho.Uid) == 0);
}

// Runs AWork as the member in a child process; its exit code (9: the member
// could not be become).
int AsMember(const TMember& AWho, const std::function<int()>& AWork) {
  const pid_t child = fork();
  if (child == 0) _exit(Become(AWho) ? AWork() : 9);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// update_driver run as a member with the environment given (added to this
// process's): its standard output through a pipe; killed and reaped when the
// object goes.
class TMemberRun {
 public:
  TMemberRun(const TMember& AWho, const std::vector<std::string>& AArgs,
             const std::vector<std::string>& AEnv) {
    std::vector<std::string> args = {Driver}, env = AEnv;
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    for (char** e = environ; *e; ++e) env.push_back(*e);  // the first of a name wins
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (Become(AWho) && prctl(PR_SET_PDEATHSIG, SIGKILL) == 0)
        execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    FOut = fds[0];
  }
  ~TMemberRun() {
    Kill();
    close(FOut);
  }
  // The next line of its output; fails when none comes within ten seconds.
  std::string ReadLine() {
    std::string line;
    for (char c = 0;;) {
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(FOut, &c, 1) != 1)
        throw std::runtime_error("no line from the driver after: " + line);
      if (c == '\n') return line;
      line += c;
    }
  }
  // Reads the rest of its output into Output and reaps it: its exit status.
  int Wait() {
    char buffer[4096];
    for (ssize_t n; (n = read(FOut, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno != EINTR) break;
      if (n > 0) Output.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  std::string Output;

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

struct stat StatOf(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return st;
}

// Every staging name below the folder.
std::vector<std::string> StagingNames(const std::string& AFolder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(AFolder))
    if (IsStagingName(e.path().filename().string())) names.push_back(e.path().string());
  return names;
}

class SharedInstallationTest : public InstallFixture {
 protected:
  static constexpr TMember kFirst{54322, 022};
  static constexpr TMember kSecond{54323, 022};

  void SetUp() override {
    InstallFixture::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run updates as two users of one group";
    testing_support::TUmaskGuard umask(022);
    fs::permissions(Sandbox.Root, fs::perms(0711));
    fs::permissions(Share, fs::perms(0755));
    for (const TMember& who : {kRoot, kFirst, kSecond}) {
      const fs::path home = Home(who);
      for (const char* sub : {"data", "config", "runtime", "tmp"}) {
        fs::create_directories(home / sub);
        ASSERT_EQ(chown((home / sub).c_str(), who.Uid, who.Uid), 0);
      }
      ASSERT_EQ(chown(home.c_str(), who.Uid, who.Uid), 0);
      fs::permissions(home / "runtime", fs::perms(0700));
    }
    const std::string share = Share;
    const bool reachable =
        AsMember(kFirst, [&] {
          return access(Driver.c_str(), X_OK) == 0 && access(share.c_str(), R_OK | X_OK) == 0 ? 0
                                                                                              : 1;
        }) == 0;
    if (!reachable) GTEST_SKIP() << "another user cannot start " << Driver << " or read " << Share;
  }

  fs::path Home(const TMember& AWho) const {
    return Sandbox.Root / ("home-" + std::to_string(AWho.Uid));
  }
  // The member's boot log.
  std::string BootLogOf(const TMember& AWho) const {
    return testing_support::ReadFile(Home(AWho) / "data/ClientUpdater/ClientLog/VskBoot.log");
  }
  // The environment of a member's run: its own folders, the resources.
  std::vector<std::string> EnvOf(const TMember& AWho, const std::vector<std::string>& AMore = {}) {
    const fs::path home = Home(AWho);
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "TMPDIR=" + (home / "tmp").string(),
        std::string("UPDATE_DRIVER_RESOURCES=") + kDriverResources,
        "UPDATE_DRIVER_FILES_IN_FLIGHT=1",
    };
    env.insert(env.end(), AMore.begin(), AMore.end());
    return env;
  }

  // A packaged installation one version behind, root's files in root's
  // folder of the group (2775), and a share with the new version: files
  // replaced in the folder and in a subfolder, one removed, one added in a
  // new folder.
  void MakeSharedWorld() {
    testing_support::TUmaskGuard umask(022);
    MakeWorld();
    Put("share/big.bpl", std::string(250000, 'b'), 1700000100);  // three parts
    Put("share/lib2/z.so", "new in a new folder", 1700000100);
    ShareFolders();
  }
  // Gives the installation folder and its folders to the group (2775), as
  // the package and the members' earlier updates leave them.
  void ShareFolders() {
    std::vector<std::string> folders = {Install};
    for (const auto& e : fs::recursive_directory_iterator(Install))
      if (e.is_directory()) folders.push_back(e.path().string());
    for (const std::string& folder : folders)
      ASSERT_TRUE(chown(folder.c_str(), 0, kGroup) == 0 && chmod(folder.c_str(), 02775) == 0);
  }
  // The reference application server with the share as its reference.
  std::string StartServer() {
    Put("server/resources.xml", kDriverResources);
    Server = std::make_unique<testing_support::TAppServerRoot>(
        Sandbox.Root / "server", "[server]\nreference=" + Share +
                                     "\n[update]\nclient_resource_description=@resources.xml\n");
    return Server->Server->Url();
  }
  // The tree a run of the engine makes of a copy of the installation as it
  // is now.
  std::string UpdatedTree(const std::string& AEngine, const std::string& ASource) {
    const std::string trial = (Sandbox.Root / ("trial-" + AEngine)).string();
    fs::remove_all(trial);
    CopyTree(Install, trial);
    TMemberRun run(kRoot, {"update", AEngine, trial, ASource}, EnvOf(kRoot));
    EXPECT_EQ(run.Wait(), 0) << run.Output;
    return TreeDigest(trial);
  }

  std::unique_ptr<testing_support::TAppServerRoot> Server;
};

// A member's update killed half way, a file of a new folder unfinished, is
// finished by another member's run, which then updates: the journal the
// first made is the second's to read and write, the new folder is the
// group's, the unfinished file is removed and fetched or copied anew, the
// complete ones a run of the server kept are taken where the second may
// read them, and root's old files go.
TEST_F(SharedInstallationTest, AMembersInterruptedUpdateIsFinishedByAnotherWhoThenUpdates) {
  MakeSharedWorld();
  const std::string oldCopy = (Sandbox.Root / "old").string();
  CopyTree(Install, oldCopy);
  const std::string url = StartServer();
  struct Case {
    const char* What;
    std::string Engine, Source;
    mode_t FirstUmask;
    mode_t FolderMode;  // of the folder the first member's run adds
    bool SomePrivate;   // a new file the first made complete is private to them
  } cases[] = {
      {"from the share", "share", Share, 022, 02775, false},
      {"from the server", "server", url, 022, 02775, false},
      {"from the server, the first member's new files private", "server", url, 077, 02770, true},
  };
  std::map<std::string, std::string> newTree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Install);
    CopyTree(oldCopy, Install);
    ShareFolders();
    if (!newTree.count(c.Engine)) newTree[c.Engine] = UpdatedTree(c.Engine, c.Source);
    const TMember first{kFirst.Uid, c.FirstUmask};
    const std::string folder = Install + "/lib2", part = folder + "/z.so" + kPartSuffix;
    const std::string journal = Install + "/" + kJournalFileName;

    TMemberRun killed(
        first, {"update", c.Engine, Install, c.Source},
        EnvOf(first, {"CLIENTUPDATER_STOP_WRITING=/lib2/z.so" + std::string(kPartSuffix)}));
    ASSERT_EQ(killed.ReadLine(), "ready");
    ASSERT_EQ(killed.ReadLine(), "stopped");
    ASSERT_EQ(StatOf(part).st_uid, first.Uid) << "the first member's unfinished file";
    EXPECT_EQ(StatOf(part).st_mode & 07777, 0600u);
    EXPECT_EQ(StatOf(folder).st_mode & 07777, c.FolderMode) << "the new folder";
    EXPECT_EQ(StatOf(folder).st_gid, kGroup);
    EXPECT_EQ(StatOf(journal).st_mode & 07777, 0660u);
    EXPECT_EQ(StatOf(journal).st_gid, kGroup);
    EXPECT_EQ(AsMember(kSecond,
                       [&] {
                         const int fd = open(journal.c_str(), O_RDWR | O_NOFOLLOW);
                         return fd >= 0 && close(fd) == 0 ? 0 : 1;
                       }),
              0)
        << "the second member cannot read and write the first one's journal";
    const auto finished = ReadJournal(Install).Finished;
    if (c.Engine == "server") {
      ASSERT_FALSE(finished.empty()) << "no file was complete when the first run stopped";
    }
    killed.Kill();

    TMemberRun second(kSecond, {"update", c.Engine, Install, c.Source}, EnvOf(kSecond));
    ASSERT_EQ(second.Wait(), 0) << second.Output << BootLogOf(kSecond);
    EXPECT_EQ(TreeDigest(Install), newTree[c.Engine]);
    EXPECT_EQ(StagingNames(Install), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(journal));
    const std::string log = BootLogOf(kSecond);
    EXPECT_NE(log.find("The interrupted update was rolled back"), std::string::npos) << log;
    EXPECT_EQ(StatOf(folder + "/z.so").st_uid, kSecond.Uid) << "copied or fetched anew";
    // A complete file is taken where the second may read it (a replaced
    // file keeps the old one's mode, a new one has the first's umask).
    bool somePrivate = false;
    for (const auto& [name, file] : finished) {
      const std::string target = Install + "/" + name.substr(0, name.size() - 5);
      const bool readable = (file.Mode & 0044) != 0;
      somePrivate |= !readable;
      EXPECT_EQ(StatOf(target).st_uid, readable ? kFirst.Uid : kSecond.Uid) << target;
    }
    EXPECT_EQ(somePrivate, c.SomePrivate);
    EXPECT_EQ(log.find("is not reusable") != std::string::npos, somePrivate) << log;
  }
}

// A staged file that another member's run left whole (".~new") is taken as
// it is where this member may read it, and else copied or fetched anew,
// with a line in the boot log, never an error that fails the run; the bytes
// kept of a file cut short (".~cut") are resumed only where this member may
// read them, write on and give the file its mode (its own), and else the
// file is fetched from its start.
TEST_F(SharedInstallationTest, AnotherMembersStagedFileIsTakenOnlyWhereItCanBeRead) {
  MakeSharedWorld();
  const std::string oldCopy = (Sandbox.Root / "old").string();
  CopyTree(Install, oldCopy);
  const std::string url = StartServer();
  struct Case {
    const char* What;
    std::string Engine, Source;
    mode_t Mode;  // of the staged file the first member left
    bool Taken;
    bool Cut = false;  // the file's first half, kept of a fetch cut short
  } cases[] = {
      {"from the share, readable", "share", Share, 0644, true},
      {"from the share, private to its owner", "share", Share, 0600, false},
      {"from the server, private to its owner", "server", url, 0600, false},
      {"cut short, the group's to write on", "server", url, 0660, false, true},
      {"cut short, private to its owner", "server", url, 0600, false, true},
  };
  const std::string whole = Read("share/core.bpl");
  for (const Case& c : cases) {
    const std::string content = c.Cut ? whole.substr(0, whole.size() / 2) : whole;
    const std::string staged = Install + "/core.bpl" + (c.Cut ? kCutSuffix : kNewSuffix);
    SCOPED_TRACE(c.What);
    fs::remove_all(Install);
    CopyTree(oldCopy, Install);
    ShareFolders();
    // What the first member's run left: the share's file, with its time.
    ASSERT_EQ(AsMember({kFirst.Uid, 0},
                       [&] {
                         const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL, c.Mode);
                         const timespec times[2] = {{0, UTIME_OMIT}, {1700000100, 0}};
                         return fd >= 0 &&
                                        write(fd, content.data(), content.size()) ==
                                            static_cast<ssize_t>(content.size()) &&
                                        futimens(fd, times) == 0 && close(fd) == 0
                                    ? 0
                                    : 1;
                       }),
              0);
    const size_t logFrom = BootLogOf(kSecond).size();
    TMemberRun second(kSecond, {"update", c.Engine, Install, c.Source}, EnvOf(kSecond));
    ASSERT_EQ(second.Wait(), 0) << second.Output << BootLogOf(kSecond).substr(logFrom);
    EXPECT_EQ(Read("inst/core.bpl"), whole);
    EXPECT_EQ(StatOf(Install + "/core.bpl").st_uid, c.Taken ? kFirst.Uid : kSecond.Uid);
    EXPECT_EQ(StagingNames(Install), std::vector<std::string>());
    const std::string log = BootLogOf(kSecond).substr(logFrom);
    const std::string refusal = c.Cut ? "The kept part of " + staged + " is not resumable"
                                      : "The staged file " + staged + " is not reusable";
    EXPECT_EQ(log.find(refusal) != std::string::npos, !c.Taken) << log;
  }
}

}  // namespace
