// The crash campaign, for each engine (the shared folder, and the reference
// application server serving the same new tree): an update of a real
// installation runs in a process of its own (update_driver) and is killed
// with SIGKILL at each of its file operations in turn and at random moments.
// After each kill a new process recovers a copy of the folder as the
// program's start does: it must hold exactly the old or the new tree. A
// further update of the folder itself, whose engine recovers it first, must
// end with the new tree, and the server engine must take the staged files an
// interrupted run left complete instead of fetching them again.
// CRASH_CAMPAIGN_KILLS sets the number of kills per engine (default: every
// operation and some random moments); CRASH_CAMPAIGN_SEED the random
// moments' seed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "install/InstallFixture.h"
#include "support/AppServerRoot.h"

extern char** environ;

namespace {

using namespace update_test;
using Clock = std::chrono::steady_clock;

const std::string Bin = BIN_DIR;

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

class CrashCampaign;

// An engine the campaign drives: its name, its kind for the driver, how the
// new tree of the share folder is offered to it (returns the driver's source
// argument), how many random moments follow its file operations by default
// and, for the server engine, the files it fetches at once ("" for the
// default).
struct TCampaignEngine {
  std::string Name;
  std::string Kind;
  std::string (CrashCampaign::*Offer)();
  long RandomMoments = 20;
  std::string FilesInFlight;
  std::string PartsInFlight;  // parts of one file asked for at once ("" for the default)
};

void PrintTo(const TCampaignEngine& engine, std::ostream* out) { *out << engine.Name; }

// The upper-case form of a name, for names compared without regard to case.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// What one kill ended in.
enum class TEnding { Failed, OldTree, NewTree };

class CrashCampaign : public InstallFixture, public ::testing::WithParamInterface<TCampaignEngine> {
 public:
  // The share folder as it is.
  std::string OfferShare() {
    ReferenceSource = Share;
    return Share;
  }
  // The reference application server with the share folder as its reference
  // installation and the campaign's resource list. The reference run reaches
  // it by its address; the others through a settings file, as the program.
  std::string OfferServer() {
    Put("server/resources.xml", kDriverResources);
    Server = std::make_unique<testing_support::TAppServerRoot>(
        Sandbox.Root / "server", "[server]\nreference=" + Share +
                                     "\n[update]\nclient_resource_description=@resources.xml\n");
    ReferenceSource = Server->Server->Url();
    const std::string width = GetParam().FilesInFlight, parts = GetParam().PartsInFlight;
    return Put("Vsk2Clnt.ini",
               "[COMMON]\r\n" + (width.empty() ? "" : "FilesInFlight=" + width + "\r\n") +
                   (parts.empty() ? "" : "PartsInFlight=" + parts + "\r\n") +
                   "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + ReferenceSource + "\r\n");
  }

 protected:
  // True when a part was asked for at or past the end of its file in the
  // share: a part asked ahead (one part at a time, each begins inside its
  // file, the reference server's last part ending the file).
  bool AskedPastTheEnd(const std::vector<testing_support::TLoggedRequest>& ALog) const {
    for (const auto& request : ALog) {
      if (!request.count("action") || request.at("action") != "get_file") continue;
      std::string rel = request.at("file_name");
      std::replace(rel.begin(), rel.end(), '\\', '/');
      std::error_code error;
      const auto size = fs::file_size(Share + "/" + rel, error);
      const long long offset = std::stoll(request.at("offset"));
      if (!error && offset > 0 && offset >= static_cast<long long>(size)) return true;
    }
    return false;
  }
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
    // Fetched in parts beside big.bpl when several files are in flight.
    Put("share/lib2/large.so", std::string(210000, 'l'), 1700000100);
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
  std::vector<std::string> UpdateArgs(const std::string& source) {
    return {"update", GetParam().Kind, Install, source};
  }
  std::vector<std::string> Env() {
    std::vector<std::string> env = {std::string("UPDATE_DRIVER_RESOURCES=") + kDriverResources};
    if (!GetParam().FilesInFlight.empty())
      env.push_back("UPDATE_DRIVER_FILES_IN_FLIGHT=" + GetParam().FilesInFlight);
    if (!GetParam().PartsInFlight.empty())
      env.push_back("UPDATE_DRIVER_PARTS_IN_FLIGHT=" + GetParam().PartsInFlight);
    return env;
  }
  void RestoreOldTree() {
    fs::remove_all(Install);
    CopyTree(OldCopy, Install);
  }

  // The staged files a killed run left complete in AFolder (their content is
  // the new tree's): their paths as the tree digest writes them, with the
  // wire names (upper case) the server knows them by. The bridge library is
  // staged under a name of its own.
  std::map<std::string, std::string> CompleteStagedFiles(const std::string& AFolder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(AFolder)) {
      const std::string path = e.path().string();
      if (!e.is_regular_file() || !path.ends_with(kNewSuffix)) continue;
      const std::string rel = path.substr(AFolder.size(), path.size() - AFolder.size() - 5);
      const std::string fresh = NewCopy + rel;
      if (!fs::is_regular_file(fresh) || FileCRC32(fresh) != FileCRC32(path)) continue;
      std::string wire = Upper(rel);
      std::replace(wire.begin(), wire.end(), '/', '\\');
      files[rel] = wire == "\\_ORBLINK.DLL" ? "\\ORBLINK.DLL" : wire;
    }
    return files;
  }
  // The wire names (upper case) of the files the server sent parts of since
  // the log held AFrom requests; AFrom becomes the log's length.
  std::set<std::string> FetchedSince(size_t& AFrom) {
    const auto log = Server->Server->Log(AFrom);
    std::set<std::string> names;
    for (const auto& request : log)
      if (request.count("action") && request.at("action") == "get_file")
        names.insert(Upper(request.at("file_name")));
    AFrom += log.size();
    return names;
  }
  // The size of the boot log the drivers write to.
  size_t BootLogSize() {
    std::error_code error;
    const auto size = fs::file_size(BootLogPath, error);
    return error ? 0 : static_cast<size_t>(size);
  }
  // That boot log from byte AFrom on.
  std::string BootLogFrom(size_t AFrom) {
    std::ifstream in(BootLogPath, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(AFrom));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // One kill at the file operation APoint (0: at ADelay microseconds after
  // the driver is ready). The killed folder is then recovered twice: a copy
  // of it by itself, as the program's start does, which must give the old
  // or the new tree; and the folder itself by the engine of the further run
  // at its start, which must end with the new tree. Adds what went wrong to
  // Failures.
  TEnding KillOnce(long APoint, long ADelay) {
    RestoreOldTree();
    std::string what = APoint ? "operation " + std::to_string(APoint) : "random moment";
    std::vector<std::string> env = Env();
    if (APoint) env.push_back("CLIENTUPDATER_CRASH_AT=" + std::to_string(APoint));
    TDriver victim(UpdateArgs(Source), env);
    victim.WaitReady();
    if (!APoint) {
      what += " after " + std::to_string(ADelay) + " us";
      std::this_thread::sleep_for(std::chrono::microseconds(ADelay));
      victim.Kill();
    }
    if (!victim.Wait() && APoint) return Fail(what + ": not killed: " + victim.Output);

    const std::string killed = (Sandbox.Root / "killed").string();
    fs::remove_all(killed);
    CopyTree(Install, killed);
    TDriver recovery({"recover", killed}, {});
    recovery.Wait();
    const std::string recovered = TreeDigest(killed);
    if (recovery.Status != 0 || (recovered != OldTree && recovered != NewTree))
      return Fail(what + ": recovery left neither tree: " + recovery.Output +
                  "against the old tree:\n" + DigestDiff(recovered, OldTree));

    const bool interrupted = fs::exists(Install + "/" + kJournalFileName);
    const auto staged = Server ? CompleteStagedFiles(killed) : std::map<std::string, std::string>();
    if (Server) FetchedSince(LogLength);
    const size_t logFrom = BootLogSize();
    TDriver further(UpdateArgs(Source), Env());
    further.Wait();
    // Exactly the new tree: a staged file a run takes has its time too.
    const std::string have = TreeDigest(Install);
    if (further.Status != 0 || have != NewTree)
      return Fail(what + ": the further run did not end with the new tree: " + further.Output +
                  DigestDiff(have, NewTree));
    if (interrupted) {
      if (BootLogFrom(logFrom).find("The interrupted update was ") == std::string::npos)
        return Fail(what + ": the further run did not say what it recovered");
      ++EngineRecoveries;
    }
    if (Server) {
      const std::set<std::string> fetched = FetchedSince(LogLength);
      for (const auto& [path, wire] : staged)
        if (fetched.count(wire))
          return Fail(what + ": " + wire + " staged complete, fetched again");
      Reused += static_cast<long>(staged.size());
    }
    return recovered == OldTree ? TEnding::OldTree : TEnding::NewTree;
  }
  TEnding Fail(const std::string& AWhat) {
    Failures.push_back(AWhat);
    return TEnding::Failed;
  }
  // One line of counts for the engine.
  void PrintCounts(long AKills, long AOperations, unsigned ASeed) {
    const long oldTree = Endings[TEnding::OldTree], newTree = Endings[TEnding::NewTree];
    std::printf(
        "crash campaign (%s): %ld kills (%ld file operations, seed %u), %ld good endings: %ld in "
        "the old tree, %ld in the new tree; %ld recovered by the further run's engine",
        GetParam().Name.c_str(), AKills, AOperations, ASeed, oldTree + newTree, oldTree, newTree,
        EngineRecoveries);
    if (Server) std::printf("; %ld complete staged files taken without fetching", Reused);
    std::printf("\n");
  }

  std::string Source;           // the driver's source argument
  std::string ReferenceSource;  // the same source as the reference run reaches it
  std::unique_ptr<testing_support::TAppServerRoot> Server;  // the server engine's
  std::string OldCopy, NewCopy, OldTree, NewTree;
  std::string BootLogPath;          // where the drivers' boot log is
  size_t LogLength = 0;             // requests of the server's log seen so far
  long Reused = 0;                  // staged files found complete after a kill (server)
  long EngineRecoveries = 0;        // interrupted updates the further run recovered
  std::map<TEnding, long> Endings;  // kills by what they ended in
  std::vector<std::string> Failures;
};

TEST_P(CrashCampaign, EveryKillEndsInTheOldOrTheNewTree) {
  MakeCampaignWorld();
  Source = (this->*GetParam().Offer)();
  OldCopy = (Sandbox.Root / "old").string();
  CopyTree(Install, OldCopy);
  OldTree = TreeDigest(Install);
  InitBootLogFolder();  // the drivers' own, as this process's is restored at the end
  BootLogPath = BootLogFileName();

  // A run without a kill: the new tree, the number of operations, the time.
  TDriver reference(UpdateArgs(ReferenceSource), Env());
  reference.WaitReady();
  const auto start = Clock::now();
  ASSERT_FALSE(reference.Wait());
  const auto duration = Clock::now() - start;
  ASSERT_EQ(reference.Status, 0) << reference.Output;
  const long operations = reference.Operations();
  NewTree = TreeDigest(Install);
  NewCopy = (Sandbox.Root / "new").string();
  CopyTree(Install, NewCopy);
  ASSERT_NE(NewTree, OldTree);
  ASSERT_GT(operations, 40);

  const long randomMoments = GetParam().RandomMoments;
  const char* wanted = std::getenv("CRASH_CAMPAIGN_KILLS");
  const long kills = wanted ? std::atol(wanted) : std::max(60L, operations + randomMoments);
  const char* seedText = std::getenv("CRASH_CAMPAIGN_SEED");
  const unsigned seed =
      seedText ? static_cast<unsigned>(std::atol(seedText)) : std::random_device()();
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count() * 11 / 10);

  for (long kill = 1; kill <= kills; ++kill) {
    // Every operation in turn, again and again, with random moments between.
    const bool atOperation =
        kill <= operations || (kills > operations + randomMoments && kill % 2 == 0);
    const long point = atOperation ? (kill - 1) % operations + 1 : 0;
    ++Endings[KillOnce(point, atOperation ? 0 : moment(random))];
  }
  PrintCounts(kills, operations, seed);
  EXPECT_EQ(Endings[TEnding::OldTree] + Endings[TEnding::NewTree], kills);
  for (size_t i = 0; i < Failures.size() && i < 5; ++i) ADD_FAILURE() << Failures[i];
  // Every operation was a kill point: kills after the first file was moved
  // aside left a journal, and kills while fetching left complete staged files.
  if (kills >= operations) {
    EXPECT_GT(EngineRecoveries, 0);
    if (Server) {
      EXPECT_GT(Reused, 0);
    }
  }
  // Kills fell while several files were fetched at once, or never did; while
  // parts of one file were asked for ahead, or never were.
  if (Server) {
    const bool ahead = GetParam().PartsInFlight != "1";
    if (GetParam().FilesInFlight == "1" && ahead) {
      // A part asked ahead past its file's end may reach the server once the
      // next file has begun.
    } else {
      EXPECT_EQ(testing_support::PartsInterleave(Server->Server->Log()),
                GetParam().FilesInFlight != "1");
    }
    EXPECT_EQ(AskedPastTheEnd(Server->Server->Log()), ahead);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, CrashCampaign,
    ::testing::Values(
        TCampaignEngine{"share", "share", &CrashCampaign::OfferShare, 20, "", ""},
        TCampaignEngine{"server", "server", &CrashCampaign::OfferServer, 10, "1", "1"},
        TCampaignEngine{"server_parts_ahead", "server", &CrashCampaign::OfferServer, 10, "1", ""},
        TCampaignEngine{"server_in_flight", "server", &CrashCampaign::OfferServer, 10, "", ""}),
    [](const testing::TestParamInfo<TCampaignEngine>& info) { return info.param.Name; });

}  // namespace
