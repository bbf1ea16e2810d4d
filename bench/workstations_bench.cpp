// Many workstations at once against the reference application server: for
// each crowd size N, N real updater.exe processes start together, each in a
// workstation of its own (an installation holding only the client and the
// updater, the default FilesInFlight), and bring their installations into
// line with one generated reference; beside them N curl processes start
// together, each fetching the same files whole on one connection of its own.
// It prints, per crowd: the time until every process has ended, how many
// failed (an exit code other than 0, or an installation or download that is
// not the reference), the most connections the server had open at once, and
// the ratio of the two times. Nothing here is asserted.
// Usage: workstations_bench <empty work folder> [files] [MiB] [crowds] [rounds]
// (defaults 40, 8, "50,200", 1; crowds is a comma-separated list).
// BENCH_PROGRAMS names another build's bin folder whose updater.exe and
// DeskHost.exe run instead of this one's.
// The caller removes the work folder afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SlowLinkWorld.h"

namespace {

namespace fs = std::filesystem;
using bench_support::TBenchServer;
using namespace slow_link;

// The body of a plain GET of APath on the server at 127.0.0.1:APort.
std::string HttpGet(int APort, const std::string& APath) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(APort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot reach the server");
  const std::string request = "GET " + APath + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
    throw std::runtime_error("cannot ask the server");
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
  close(fd);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

// The server's peak of open connections since the last call (which starts it again).
int PeakConnections(int APort) {
  const std::string stats = HttpGet(APort, "/stats?reset=1");
  const size_t at = stats.find("peak=");
  return at == std::string::npos ? -1 : std::atoi(stats.c_str() + at + 5);
}

// What one crowd of processes did.
struct TCrowdFigures {
  double seconds = 0;  // from the first start to the last end
  int failed = 0;
  int peakConnections = 0;
};

// Starts every command at once and waits for all; ACheck(i) tells whether
// the i-th did its work.
TCrowdFigures RunCrowd(const std::vector<std::vector<std::string>>& ACommands,
                       const std::vector<std::vector<std::string>>& AEnvironments,
                       const std::vector<std::string>& AOutputs, int APort,
                       const std::function<bool(size_t)>& ACheck) {
  PeakConnections(APort);
  std::map<pid_t, size_t> running;
  const int64_t start = MonoNs();
  for (size_t i = 0; i < ACommands.size(); ++i)
    running[Spawn(ACommands[i], AEnvironments[i], AOutputs[i])] = i;
  TCrowdFigures figures;
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("waitpid failed");
    }
    const auto found = running.find(pid);
    if (found == running.end()) continue;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok || !ACheck(found->second)) ++figures.failed;
    running.erase(found);
  }
  figures.seconds = (MonoNs() - start) / 1e9;
  figures.peakConnections = PeakConnections(APort);
  return figures;
}

class TWorkstationsBench {
 public:
  explicit TWorkstationsBench(const fs::path& AWork)
      : FWork(AWork),
        FBin(fs::canonical("/proc/self/exe").parent_path()),
        FPrograms(ProgramsFolder(FBin)) {
    if (!fs::exists(FBin / "appserver")) throw std::runtime_error("missing appserver");
    for (const char* program : {"updater.exe", "DeskHost.exe"})
      if (!fs::exists(FPrograms / program))
        throw std::runtime_error("missing " + (FPrograms / program).string());
  }

  void Run(int AFiles, int64_t ABytes, const std::vector<int>& ACrowds, int ARounds) {
    const TReference ref =
        MakeReference("generated reference", FWork / "server", AFiles, ABytes, false);
    TBenchServer server((FBin / "appserver").string(), {"--root", ref.server.string()});
    WarmUp(ref, server.Port);
    std::printf(
        "%d files, %.1f MB, served on loopback; the updaters with the default "
        "FilesInFlight, each curl on one connection\n",
        AFiles, ref.bytes / 1e6);
    for (int crowd : ACrowds)
      for (int round = 0; round < ARounds; ++round) {
        // Each side goes first in turn, so that a slow moment hits both alike.
        TCrowdFigures updaters, curls;
        for (int k = 0; k < 2; ++k)
          if ((round + k) % 2 == 0)
            updaters = Updaters(ref, server.Port, crowd);
          else
            curls = Curls(ref, server.Port, crowd);
        std::printf(
            "  %d at once, round %d: updaters %.2f s to all done (%d failed, server peak %d "
            "connections); curl %.2f s (%d failed, peak %d); updaters/curl time %.2f\n",
            crowd, round + 1, updaters.seconds, updaters.failed, updaters.peakConnections,
            curls.seconds, curls.failed, curls.peakConnections, updaters.seconds / curls.seconds);
        std::fflush(stdout);
      }
  }

 private:
  // The connection settings of a workstation: the server over HTTP, nothing else.
  static void Settings(const TWorkstation& AStation, int APort) {
    std::ofstream(AStation.SettingsFile())
        << "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:" << APort << "/app\n";
  }

  // One update untimed: the server learns the reference's checksums, the
  // page cache holds the files.
  void WarmUp(const TReference& ARef, int APort) const {
    TWorkstation station(FWork / "warm-up");
    station.Create(FPrograms);
    Settings(station, APort);
    station.Update(FWork / "no-events");
    if (!station.EqualsReference(ARef))
      throw std::runtime_error("the warm-up update is incomplete");
    RemoveTree(station.Root);
  }

  TCrowdFigures Updaters(const TReference& ARef, int APort, int ACount) const {
    std::vector<TWorkstation> stations;
    std::vector<std::vector<std::string>> commands, environments;
    std::vector<std::string> outputs;
    for (int i = 0; i < ACount; ++i) {
      stations.emplace_back(FWork / ("ws" + std::to_string(i)));
      stations.back().Create(FPrograms);
      Settings(stations.back(), APort);
      commands.push_back(stations.back().UpdaterCommand());
      environments.push_back(stations.back().Environment());
      outputs.push_back((stations.back().Root / "updater.out").string());
    }
    const TCrowdFigures figures = RunCrowd(commands, environments, outputs, APort, [&](size_t i) {
      return stations[i].EqualsReference(ARef);
    });
    for (const TWorkstation& station : stations) RemoveTree(station.Root);
    return figures;
  }

  TCrowdFigures Curls(const TReference& ARef, int APort, int ACount) const {
    std::vector<std::vector<std::string>> commands, environments;
    std::vector<std::string> outputs;
    std::vector<fs::path> folders;
    for (int i = 0; i < ACount; ++i) {
      folders.push_back(FWork / ("curl" + std::to_string(i)));
      fs::create_directories(folders.back());
      const fs::path config = folders.back() / "whole.curl";
      std::ofstream(config) << CurlWholeFiles(ARef, APort, folders.back() / "files");
      fs::create_directories(folders.back() / "files");
      commands.push_back({"curl", "--config", config.string()});
      environments.push_back(QuietEnvironment());
      outputs.push_back((folders.back() / "curl.out").string());
    }
    const TCrowdFigures figures = RunCrowd(commands, environments, outputs, APort, [&](size_t i) {
      return FolderBytes(folders[i] / "files") == ARef.bytes;
    });
    for (const fs::path& folder : folders) RemoveTree(folder);
    return figures;
  }

  fs::path FWork, FBin, FPrograms;
};

std::vector<int> Crowds(const std::string& AText) {
  std::vector<int> crowds;
  std::istringstream items(AText);
  for (std::string item; std::getline(items, item, ',');)
    if (std::atoi(item.c_str()) > 0) crowds.push_back(std::atoi(item.c_str()));
  return crowds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: workstations_bench <empty work folder> [files] [MiB] [crowds] [rounds]\n");
    return 2;
  }
  try {
    const int files = argc > 2 ? std::atoi(argv[2]) : 40;
    const int64_t bytes = (argc > 3 ? std::atoll(argv[3]) : 8) << 20;
    const std::vector<int> crowds = Crowds(argc > 4 ? argv[4] : "50,200");
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 1;
    TWorkstationsBench(argv[1]).Run(files, bytes, crowds, rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "workstations_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
