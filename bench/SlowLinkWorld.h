// What the slow-link benchmark runs: generated reference installations, a
// workstation (a user's folders, the settings store and an installation
// holding only the client and the updater) where the real updater.exe runs
// unattended, curl as the peer tool, and the relay's event lines that tell
// when a request reached the server and how many connections a run opened.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "bench/SlowLinkCheck.h"

extern char** environ;

namespace slow_link {

namespace fs = std::filesystem;

// The resource list the server hands out: the generated packages at one or
// two folder depths (d0..d9; a first mask part "*" would take every file of
// the root as well). The programs of the workstation (the updater, the
// client) are in no resource, so that workstations of different builds
// update from one reference alike.
inline const char* kResources =
    R"(<RESOURCELIST CAPTION="Benchmark"><RESOURCE>)"
    R"(<RESOURCE NAME="UPDATER" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.NONE"/></ITEM></RESOURCE>)"
    R"(<RESOURCE NAME="CLIENT" REQUIRED="1"><ITEM>)"
    R"(<ITEM PATH="d?\*.bin"/><ITEM PATH="d?\*\*.bin"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>)";

// A generated reference: the server's folder (for appserver --root), the
// reference installation in it, the generated files (relative paths) and
// their size in all.
struct TReference {
  std::string title;
  fs::path server;
  fs::path reference;
  std::vector<std::string> files;
  int64_t bytes = 0;
};

// Writes AReference's server folder: AFiles files of ABytes in all, all of
// one size (AEven) or sizes spread evenly up to twice the mean, in folders
// d0..d9 and (when not even) their sub-folders s0..s6, with content that does
// not compress.
inline TReference MakeReference(const std::string& ATitle, const fs::path& AServer, int AFiles,
                                int64_t ABytes, bool AEven) {
  TReference ref{ATitle, AServer, AServer / "reference", {}, 0};
  fs::create_directories(ref.reference);
  std::ofstream(AServer / "resources.xml") << kResources;
  // The server packs its replies, the file parts among them, when the task
  // asks for it (the updater's ServerCompression, on by default), as an
  // application server does.
  std::ofstream(AServer / "appserver.ini")
      << "[server]\npack_file_parts=1\n[update]\nclient_resource_description=@resources.xml\n"
         "client_update_type_default=2\n";
  const int64_t maxSize = std::max<int64_t>(2 * ABytes / AFiles, 16);
  std::vector<uint64_t> block(static_cast<size_t>(maxSize / 8 + 1));
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < AFiles; ++i) {
    std::string dir = "d";
    dir += std::to_string(i % 10);
    if (!AEven && i % 3 != 0) (dir += "/s") += std::to_string(i % 7);
    const int64_t size =
        AEven ? ABytes / AFiles : (static_cast<int64_t>(i) * 7919 + 4099) % maxSize;
    for (auto& word : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      word = state;
    }
    const std::string rel = dir + "/f" + std::to_string(i) + ".bin";
    fs::create_directories(ref.reference / dir);
    std::ofstream(ref.reference / rel, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()), size);
    ref.files.push_back(rel);
    ref.bytes += size;
  }
  return ref;
}

// Starts AArgv (a path or a name on PATH) with the environment AEnv (the
// process's own when empty), standard output and error to AOut; returns its id.
inline pid_t Spawn(const std::vector<std::string>& AArgv, const std::vector<std::string>& AEnv,
                   const std::string& AOut = "/dev/null") {
  std::vector<char*> args, env;
  for (const auto& a : AArgv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : AEnv) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, AOut.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(),
                              AEnv.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + AArgv[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for APid; its exit code, or -1 when a signal ended it. ACpuSeconds,
// when given, receives the processor time (user and system) it used.
inline int WaitExit(pid_t APid, double* ACpuSeconds = nullptr) {
  int status = 0;
  rusage usage{};
  while (wait4(APid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (ACpuSeconds)
    *ACpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the relay's event lines say of the connections accepted from AFromNs
// on (monotonic clock): how many, and when the first byte of the first
// request was delivered to the server (-1: none), on both clocks.
struct TLinkEvents {
  int accepts = 0;
  int64_t firstOutNs = -1, firstOutRealNs = -1;
};

// Reads the relay's event file AFile (see SlowLink.cpp) for what came from AFromNs on.
inline TLinkEvents ReadEvents(const fs::path& AFile, int64_t AFromNs) {
  TLinkEvents events;
  std::ifstream in(AFile);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int id = 0;
    std::string what;
    long long mono = 0, real = 0;
    if (!(fields >> id >> what >> mono >> real) || mono < AFromNs) continue;
    if (what == "accept") ++events.accepts;
    if (what == "first-out" && (events.firstOutNs < 0 || mono < events.firstOutNs)) {
      events.firstOutNs = mono;
      events.firstOutRealNs = real;
    }
  }
  return events;
}

// One timed run of a program: seconds from exec to exit, seconds from exec
// to its first request at the server (-1: none) and that moment on the
// realtime clock (ns), connections it opened, processor seconds (user and
// system) it used.
struct TRunFigures {
  double seconds = 0, firstRequest = -1, cpuSeconds = 0;
  int64_t firstRequestRealNs = -1;
  int connections = 0;
};

// Runs AArgv with AEnv to its end, timed from exec to exit against the relay's
// events in AEvents; throws when it fails.
inline TRunFigures TimedRun(const std::vector<std::string>& AArgv,
                            const std::vector<std::string>& AEnv, const fs::path& AEvents,
                            const std::string& AOut = "/dev/null") {
  const int64_t start = MonoNs();
  double cpu = 0;
  const int code = WaitExit(Spawn(AArgv, AEnv, AOut), &cpu);
  const int64_t end = MonoNs();
  if (code != 0) throw std::runtime_error(AArgv[0] + " ended with " + std::to_string(code));
  const TLinkEvents events = ReadEvents(AEvents, start);
  TRunFigures figures;
  figures.seconds = (end - start) / 1e9;
  figures.firstRequest = events.firstOutNs < 0 ? -1 : (events.firstOutNs - start) / 1e9;
  figures.firstRequestRealNs = events.firstOutRealNs;
  figures.connections = events.accepts;
  figures.cpuSeconds = cpu;
  return figures;
}

// The process's environment without what would change how the programs run
// (display, proxies, the user's folders, earlier settings of the programs).
inline std::vector<std::string> QuietEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item = *e, name = item.substr(0, item.find('='));
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("proxy") != std::string::npos || name.rfind("XDG_", 0) == 0 ||
        name.rfind("CLIENTUPDATER_", 0) == 0 || name.rfind("DESKHOST_", 0) == 0 ||
        name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
        name == "TMPDIR" || name == "LC_ALL")
      continue;
    env.push_back(item);
  }
  env.push_back("LC_ALL=C.UTF-8");
  return env;
}

// Removes AFolder and everything in it. A client the updater started when it
// ended may still be writing there for a moment, so a removal that finds a
// folder filling again tries again for up to two seconds.
// Ends every program that runs from a file below AFolder (the client an
// update started goes on running after the updater ends) and waits until
// they are gone.
inline void StopProgramsIn(const fs::path& AFolder) {
  const std::string prefix = AFolder.string() + "/";
  std::vector<pid_t> stopped;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
    if (error || exe.rfind(prefix, 0) != 0) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (kill(pid, SIGKILL) == 0) stopped.push_back(pid);
  }
  for (pid_t pid : stopped)
    for (int wait = 0;
         wait < 250 && kill(pid, 0) == 0 && fs::exists("/proc/" + std::to_string(pid) + "/exe");
         ++wait)
      usleep(20000);
}

// Removes the folder and everything in it, once no program runs from it.
inline void RemoveTree(const fs::path& AFolder) {
  StopProgramsIn(AFolder);
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    fs::remove_all(AFolder, error);
    if (!error) return;
    if (attempt == 100) throw fs::filesystem_error("cannot remove", AFolder, error);
    usleep(20000);
  }
}

// A workstation in a folder of its own: the user's folders, the settings
// store, the connection settings file (beside the installation, named by
// "/INI", so that the installation holds nothing but what the reference
// has), and an installation with the client and the updater only. The
// client restarted after an update ends at once.
class TWorkstation {
 public:
  // The workstation in ARoot, as it is (Create makes it afresh).
  explicit TWorkstation(const fs::path& ARoot) : Root(ARoot) {}

  // Makes the workstation afresh (removing what was there), with the programs of ABin.
  void Create(const fs::path& ABin) const {
    RemoveTree(Root);
    for (const char* dir : {"inst", "data", "config", "tmp", "registry"})
      fs::create_directories(Root / dir);
    fs::create_directory(Root / "runtime");
    fs::permissions(Root / "runtime", fs::perms::owner_all);
    for (const char* program : {"updater.exe", "DeskHost.exe"})
      fs::copy_file(ABin / program, Install() / program);
    std::ofstream(Root / "client-exit");
  }

  // The installation folder.
  fs::path Install() const { return Root / "inst"; }
  // The settings store's folder (CLIENTUPDATER_REGISTRY_DIR).
  fs::path Registry() const { return Root / "registry"; }

  // The connection settings file.
  fs::path SettingsFile() const { return Root / "Vsk2Clnt.ini"; }

  // Writes the connection settings: the server over HTTP at 127.0.0.1:APort,
  // and AFilesInFlight (none when 0: the program's default); PartsInFlight
  // from BENCH_PARTS_IN_FLIGHT when that is set (else the default).
  void Settings(int APort, int AFilesInFlight) const {
    std::ofstream out(SettingsFile());
    out << "[COMMON]\n";
    if (AFilesInFlight > 0) out << "FilesInFlight=" << AFilesInFlight << "\n";
    if (const char* parts = std::getenv("BENCH_PARTS_IN_FLIGHT"))
      out << "PartsInFlight=" << parts << "\n";
    out << "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:" << APort << "/app\n";
  }

  // The environment the client gives the updater here.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env = QuietEnvironment();
    const std::string root = Root.string();
    for (const std::string& item :
         {"XDG_DATA_HOME=" + root + "/data", "XDG_CONFIG_HOME=" + root + "/config",
          "XDG_RUNTIME_DIR=" + root + "/runtime", "TMPDIR=" + root + "/tmp",
          "CLIENTUPDATER_REGISTRY_DIR=" + Registry().string(),
          std::string("CLIENTUPDATER_WAIT_STEP_MS=20"),
          "DESKHOST_EXIT_FILE=" + root + "/client-exit",
          "DESKHOST_ARGS_FILE=" + root + "/client-args"})
      env.push_back(item);
    return env;
  }

  // The unattended update's command line, as the main client gives it, with the settings file.
  std::vector<std::string> UpdaterCommand() const {
    return {(Install() / "updater.exe").string(), "/UPDATEMODE", "/UPDATEKIND:2",
            "/INI:" + SettingsFile().string()};
  }

  // Runs the unattended update to its end, timed against the relay's AEvents.
  TRunFigures Update(const fs::path& AEvents) const {
    return TimedRun(UpdaterCommand(), Environment(), AEvents, (Root / "updater.out").string());
  }

  // Whether every file of the reference is in the installation with the same content.
  bool EqualsReference(const TReference& ARef) const {
    for (const auto& entry : fs::recursive_directory_iterator(ARef.reference)) {
      if (!entry.is_regular_file()) continue;
      const fs::path local = Install() / fs::relative(entry.path(), ARef.reference);
      if (!fs::exists(local) || fs::file_size(local) != entry.file_size()) return false;
      std::ifstream a(entry.path(), std::ios::binary), b(local, std::ios::binary);
      std::vector<char> x(1 << 20), y(1 << 20);
      while (a && b) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        b.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (a.gcount() != b.gcount() || std::memcmp(x.data(), y.data(), a.gcount()) != 0)
          return false;
      }
    }
    return true;
  }

  fs::path Root;
};

// A curl configuration that fetches every file of ARef whole through
// 127.0.0.1:APort into AOut, one after the other in one process.
inline std::string CurlWholeFiles(const TReference& ARef, int APort, const fs::path& AOut) {
  std::string config;
  for (size_t i = 0; i < ARef.files.size(); ++i) {
    if (i > 0) config += "next\n";
    config += "url = \"http://127.0.0.1:" + std::to_string(APort) + "/files/" + ARef.files[i] +
              "\"\noutput = \"" + (AOut / std::to_string(i)).string() +
              "\"\nnoproxy = \"*\"\nsilent\nshow-error\nfail\n";
  }
  return config;
}

// aria2c's input file that fetches every file of ARef whole through
// 127.0.0.1:APort, each to its own path below the download folder.
inline std::string AriaInput(const TReference& ARef, int APort) {
  std::string input;
  for (const std::string& file : ARef.files)
    input +=
        "http://127.0.0.1:" + std::to_string(APort) + "/files/" + file + "\n  out=" + file + "\n";
  return input;
}

// aria2c fetching the files of AInput into AOut on eight connections: eight
// files at once, or the connections shared out among fewer files, each
// split into segments of at least a megabyte.
inline std::vector<std::string> AriaCommand(const TReference& ARef, const fs::path& AInput,
                                            const fs::path& AOut) {
  const size_t files = std::max<size_t>(ARef.files.size(), 1);
  const size_t atOnce = std::min<size_t>(8, files);
  const std::string perFile = std::to_string(std::max<size_t>(8 / atOnce, 1));
  return {"aria2c",
          "--no-conf",
          "--quiet=true",
          "--input-file=" + AInput.string(),
          "--dir=" + AOut.string(),
          "--max-concurrent-downloads=" + std::to_string(atOnce),
          "--max-connection-per-server=" + perFile,
          "--split=" + perFile,
          "--min-split-size=1M",
          "--file-allocation=none",
          "--allow-overwrite=true",
          "--auto-file-renaming=false",
          "--all-proxy=",
          "--no-netrc=true",
          "--max-tries=1",
          "--remote-time=false",
          "--console-log-level=error",
          "--summary-interval=0"};
}

// The folder of the programs the workstations run and the references hold:
// $BENCH_PROGRAMS (another build's bin folder, to compare it), else ABin.
inline fs::path ProgramsFolder(const fs::path& ABin) {
  const char* other = std::getenv("BENCH_PROGRAMS");
  return other && *other ? fs::path(other) : ABin;
}

// The bin folder of another build to time beside this one:
// $BENCH_OTHER_PROGRAMS; empty when not given.
inline fs::path OtherProgramsFolder() {
  const char* other = std::getenv("BENCH_OTHER_PROGRAMS");
  return other && *other ? fs::path(other) : fs::path();
}

// The size of every regular file under AFolder together.
inline int64_t FolderBytes(const fs::path& AFolder) {
  int64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder))
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  return bytes;
}

}  // namespace slow_link
