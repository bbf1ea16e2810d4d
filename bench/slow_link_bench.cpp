// Measures the update from the application server over a slow line: the
// delaying relay slow_link stands in front of the reference server, and
// curl goes through the same relay. It prints:
//   the relay itself: the round trip of a ping-pong, the rate of one bulk
//   transfer, and two transfers at once sharing that rate;
//   for 40 files x 1 MiB and for 2000 files / 300 MiB, at the given round
//   trip and rate and again with no delay and no limit, in interleaved
//   rounds: the real updater.exe's unattended update (exec to exit) into an
//   installation that holds only the client, with FilesInFlight=1 and with
//   the default, against curl fetching the same files whole one after the
//   other on one connection; the throughput ratios update/curl of each round
//   and their median;
//   the program's start: exec of updater.exe to its first request at the
//   server (fresh settings, and kept settings with nothing to update) against
//   curl's one request, and the flushes of the settings store (strace).
// Usage: slow_link_bench <empty work folder> [rtt ms] [mbit] [files in flight]
//                        [rounds] [rounds of the large reference on the slow line]
//                        [files of the large reference] [its MiB]
// (defaults 50, 100, 4, 3, 1, 2000, 300; 0 rounds of the large reference on
// the slow line leave it out there).
// The caller removes the work folder afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SlowLinkCheck.h"
#include "bench/SlowLinkWorld.h"

namespace {

namespace fs = std::filesystem;
using bench_support::TBenchServer;
using namespace slow_link;

// A line: its round trip and rate (0: no limit).
struct TLink {
  double rttMs = 0, mbit = 0;
  std::string Title() const {
    char text[80];
    if (rttMs == 0 && mbit == 0) return "0 ms, no limit";
    std::snprintf(
        text, sizeof text, "%g ms, %s", rttMs,
        mbit > 0 ? (std::to_string(static_cast<int>(mbit)) + " Mbit/s").c_str() : "no limit");
    return text;
  }
};

// A line of the summary: the medians of the per-round throughput ratios.
struct TSummaryRow {
  std::string reference, link;
  double one = 0, many = 0;
};

class TSlowLinkBench {
 public:
  TSlowLinkBench(const fs::path& AWork, int AInFlight, int ARounds)
      : FWork(AWork),
        FBin(fs::canonical("/proc/self/exe").parent_path()),
        FInFlight(AInFlight),
        FRounds(ARounds) {
    for (const char* program : {"updater.exe", "DeskHost.exe", "appserver", "slow_link"})
      if (!fs::exists(FBin / program)) throw std::runtime_error(std::string("missing ") + program);
  }

  // The relay with ALink in front of 127.0.0.1:ATarget, its events into AEvents (none when empty).
  std::unique_ptr<TBenchServer> StartRelay(int ATarget, const TLink& ALink,
                                           const fs::path& AEvents = {}) const {
    std::vector<std::string> args = {"--target",      "127.0.0.1:" + std::to_string(ATarget),
                                     "--rtt-ms",      std::to_string(ALink.rttMs),
                                     "--mbit",        std::to_string(ALink.mbit),
                                     "--max-seconds", "7200"};
    if (!AEvents.empty()) args.insert(args.end(), {"--events", AEvents.string()});
    return std::make_unique<TBenchServer>((FBin / "slow_link").string(), args);
  }

  void CheckLink(const TLink& ALink) const {
    slow_link::CheckLink("the line at " + ALink.Title() + ":", ALink.rttMs, ALink.mbit,
                         [&](int target) { return StartRelay(target, ALink); });
  }

  TReference MakeReference(const std::string& ATitle, const std::string& AName, int AFiles,
                           int64_t ABytes, bool AEven) const {
    return slow_link::MakeReference(ATitle, FWork / AName, AFiles, ABytes, AEven, FBin);
  }

  std::unique_ptr<TBenchServer> StartServer(const TReference& ARef) const {
    return std::make_unique<TBenchServer>((FBin / "appserver").string(),
                                          std::vector<std::string>{"--root", ARef.server.string()});
  }

  // One update straight to the server, untimed: the server learns the
  // reference's checksums and the page cache holds the files.
  void WarmUp(const TReference& ARef, int APort) const {
    TWorkstation ws(FWork / "warm-up");
    ws.Create(FBin);
    ws.Settings(APort, 1);
    ws.Update(FWork / "no-events");
    if (!ws.EqualsReference(ARef)) throw std::runtime_error("the warm-up update is incomplete");
    RemoveTree(ws.Root);
  }

  // The interleaved rounds of the update (FilesInFlight 1 and the default)
  // and curl for ARef through a relay with ALink; prints each round and the
  // medians; the updates' starts go to FFirstStarts.
  TSummaryRow Transfers(const TReference& ARef, int AServerPort, const TLink& ALink, int ARounds) {
    const fs::path events = FWork / "events-transfers";
    const auto relay = StartRelay(AServerPort, ALink, events);
    std::printf("\n%s (%.1f MB) at %s, %d interleaved round(s):\n", ARef.title.c_str(),
                ARef.bytes / 1e6, ALink.Title().c_str(), ARounds);
    std::vector<double> one, many, curl, ratioOne, ratioMany;
    for (int round = 0; round < ARounds; ++round) {
      TRunFigures figures[3];
      for (int k = 0; k < 3; ++k) {
        const int side = (round + k) % 3;  // each side in turn goes first
        figures[side] = side == 2 ? Curl(ARef, relay->Port, events)
                                  : Update(ARef, relay->Port, side == 0 ? 1 : FInFlight, events);
      }
      one.push_back(figures[0].seconds);
      many.push_back(figures[1].seconds);
      curl.push_back(figures[2].seconds);
      ratioOne.push_back(curl.back() / one.back());
      ratioMany.push_back(curl.back() / many.back());
      std::printf(
          "  round %d: update FilesInFlight=1 %.3f s (%d conn.), FilesInFlight=%d %.3f s "
          "(%d conn.), curl %.3f s (1 conn.): update/curl %.3f, %.3f\n",
          round + 1, one.back(), figures[0].connections, FInFlight, many.back(),
          figures[1].connections, curl.back(), ratioOne.back(), ratioMany.back());
      std::fflush(stdout);
    }
    const double mb = ARef.bytes / 1e6;
    std::printf(
        "  median: update FilesInFlight=1 %.2f MB/s, FilesInFlight=%d %.2f MB/s, curl %.2f MB/s\n",
        mb / Median(one), FInFlight, mb / Median(many), mb / Median(curl));
    std::printf(
        "  throughput update/curl (median of the rounds' ratios): FilesInFlight=1 %.3f, "
        "FilesInFlight=%d %.3f\n",
        Median(ratioOne), FInFlight, Median(ratioMany));
    return {ARef.title, ALink.Title(), Median(ratioOne), Median(ratioMany)};
  }

  // The update into a fresh installation with the client only and fresh
  // settings; checks the installation against the reference afterwards.
  TRunFigures Update(const TReference& ARef, int APort, int AFilesInFlight,
                     const fs::path& AEvents) {
    TWorkstation ws(FWork / "workstation");
    ws.Create(FBin);
    ws.Settings(APort, AFilesInFlight);
    sync();  // earlier writes are not charged to this run
    const TRunFigures figures = ws.Update(AEvents);
    if (!ws.EqualsReference(ARef))
      throw std::runtime_error("the installation differs from the reference after the update");
    FFirstStarts.push_back(figures.firstRequest);
    return figures;
  }

  // curl fetching every file of ARef whole, one after the other on one connection.
  TRunFigures Curl(const TReference& ARef, int APort, const fs::path& AEvents) const {
    const fs::path out = FWork / "curl", config = FWork / "whole.curl";
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(config) << CurlWholeFiles(ARef, APort, out);
    sync();
    const TRunFigures figures =
        TimedRun({"curl", "--config", config.string()}, QuietEnvironment(), AEvents);
    if (figures.connections != 1)
      throw std::runtime_error("curl opened " + std::to_string(figures.connections) +
                               " connections instead of one");
    if (FolderBytes(out) != ARef.bytes) throw std::runtime_error("curl fetched the wrong size");
    return figures;
  }

  // The program's start at ALink: the updates' starts measured so far
  // against curl's one request, and the start of the update with kept
  // settings and nothing to update in the last workstation.
  void Start(const TReference& ARef, int AServerPort, const TLink& ALink) {
    const fs::path events = FWork / "events-start";
    const auto relay = StartRelay(AServerPort, ALink, events);
    const TWorkstation kept(FWork / "workstation");
    kept.Settings(relay->Port, FInFlight);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(relay->Port) + "/files/" + ARef.files.front();
    std::vector<double> curlFirst, curlWhole, keptFirst, keptWhole;
    for (int round = 0; round < FRounds; ++round) {
      sync();
      const TRunFigures curl = TimedRun(
          {"curl", "-sS", "--fail", "--noproxy", "*", "-o", "/dev/null", "-r", "0-99", url},
          QuietEnvironment(), events);
      curlFirst.push_back(curl.firstRequest);
      curlWhole.push_back(curl.seconds);
      const TRunFigures update = kept.Update(events);
      keptFirst.push_back(update.firstRequest);
      keptWhole.push_back(update.seconds);
    }
    std::printf("\nthe program's start at %s (medians):\n", ALink.Title().c_str());
    std::printf(
        "  updater.exe, fresh installation and settings: exec -> first request at the server "
        "%.3f s (%zu runs)\n",
        Median(FFirstStarts), FFirstStarts.size());
    std::printf(
        "  updater.exe, settings kept, nothing to update: exec -> first request %.3f s, exec -> "
        "exit %.3f s\n",
        Median(keptFirst), Median(keptWhole));
    std::printf("  curl, one request: exec -> request at the server %.3f s, exec -> exit %.3f s\n",
                Median(curlFirst), Median(curlWhole));
    std::printf(
        "  updater's exec -> first request / curl's one request (exec -> exit): fresh %.2f, "
        "kept %.2f\n",
        Median(FFirstStarts) / Median(curlWhole), Median(keptFirst) / Median(curlWhole));
    FFirstStarts.clear();
  }

  // Flushes (fsync, fdatasync) of one updater run under strace: of the
  // settings store's files before the first request and in all, and of any
  // file in all.
  struct TFlushes {
    int storeBefore = 0, store = 0, all = 0;
  };
  TFlushes CountFlushes(const TWorkstation& AWs, const fs::path& AEvents) const {
    const fs::path log = AWs.Root / "strace.log";
    std::vector<std::string> command = {
        "strace", "-f", "-qq", "-ttt", "-y", "-e", "trace=fsync,fdatasync", "-o", log.string()};
    const std::vector<std::string> updater = AWs.UpdaterCommand();
    command.insert(command.end(), updater.begin(), updater.end());
    const TRunFigures run = TimedRun(command, AWs.Environment(), AEvents);
    const std::string store = "<" + fs::canonical(AWs.Registry()).string();
    TFlushes flushes;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("fsync(") == std::string::npos && line.find("fdatasync(") == std::string::npos)
        continue;
      ++flushes.all;
      if (line.find(store) == std::string::npos) continue;
      ++flushes.store;
      std::istringstream fields(line);
      long pid = 0;
      double when = 0;
      if (fields >> pid >> when && run.firstRequestRealNs > 0 &&
          when * 1e9 < run.firstRequestRealNs)
        ++flushes.storeBefore;
    }
    return flushes;
  }

  // The settings store's flushes of a first start and of a later one (kept
  // settings, nothing to update), through a relay with no delay.
  void Flushes(const TReference& ARef, int AServerPort) const {
    const fs::path events = FWork / "events-strace";
    const auto relay = StartRelay(AServerPort, TLink{}, events);
    const TWorkstation ws(FWork / "strace-workstation");
    ws.Create(FBin);
    ws.Settings(relay->Port, FInFlight);
    const TFlushes first = CountFlushes(ws, events);
    if (!ws.EqualsReference(ARef)) throw std::runtime_error("the update under strace failed");
    const TFlushes later = CountFlushes(ws, events);
    std::printf("\nflushes of the settings store (fsync and fdatasync on its files, strace):\n");
    for (const auto& [name, f] :
         {std::pair{"first start (fresh settings, full update)", first},
          std::pair{"later start (settings kept, nothing to update)", later}})
      std::printf("  %s: %d before the first request, %d in the whole run (all files: %d)\n", name,
                  f.storeBefore, f.store, f.all);
    RemoveTree(ws.Root);
  }

 private:
  fs::path FWork, FBin;
  int FInFlight, FRounds;
  std::vector<double> FFirstStarts;
};

double Arg(int argc, char** argv, int AIndex, double ADefault, double AMin, double AMax) {
  if (argc <= AIndex) return ADefault;
  char* end = nullptr;
  const double value = std::strtod(argv[AIndex], &end);
  if (end == argv[AIndex] || *end || value < AMin || value > AMax)
    throw std::runtime_error(std::string("bad argument: ") + argv[AIndex]);
  return value;
}

// The command line's figures (see the usage above).
struct TArgs {
  TLink slow;
  int inFlight = 4, rounds = 3, largeRounds = 1, largeFiles = 2000;
  int64_t largeMiB = 300;
};

TArgs ParseArgs(int argc, char** argv) {
  TArgs args;
  args.slow = {Arg(argc, argv, 2, 50, 0, 10000), Arg(argc, argv, 3, 100, 0, 100000)};
  args.inFlight = static_cast<int>(Arg(argc, argv, 4, 4, 1, 64));
  args.rounds = static_cast<int>(Arg(argc, argv, 5, 3, 1, 100));
  args.largeRounds = static_cast<int>(Arg(argc, argv, 6, 1, 0, 100));
  args.largeFiles = static_cast<int>(Arg(argc, argv, 7, 2000, 1, 100000));
  args.largeMiB = static_cast<int64_t>(Arg(argc, argv, 8, 300, 1, 100000));
  return args;
}

void PrintSummary(const std::vector<TSummaryRow>& ARows, int AInFlight) {
  std::printf("\nthroughput update/curl, median of the rounds' ratios:\n");
  std::printf("  %-22s %-20s %16s %16s\n", "reference", "line", "FilesInFlight=1",
              ("FilesInFlight=" + std::to_string(AInFlight)).c_str());
  for (const TSummaryRow& row : ARows)
    std::printf("  %-22s %-20s %16.3f %16.3f\n", row.reference.c_str(), row.link.c_str(), row.one,
                row.many);
}

int Run(int argc, char** argv) {
  const TArgs args = ParseArgs(argc, argv);
  std::vector<TLink> links = {args.slow};
  if (args.slow.rttMs > 0 || args.slow.mbit > 0) links.push_back(TLink{});
  std::printf(
      "FilesInFlight=1 and FilesInFlight=%d are asked through [COMMON] of the connection settings "
      "file; a "
      "program that does not read the setting updates as it always does in both columns (the "
      "connections each run opened show it)\n\n",
      args.inFlight);
  TSlowLinkBench bench(argv[1], args.inFlight, args.rounds);
  for (const TLink& link : links) bench.CheckLink(link);
  const TReference small = bench.MakeReference("40 files x 1 MiB", "small", 40, 40ll << 20, true);
  const TReference large = bench.MakeReference(
      std::to_string(args.largeFiles) + " files, " + std::to_string(args.largeMiB) + " MiB",
      "large", args.largeFiles, args.largeMiB << 20, false);
  const auto smallServer = bench.StartServer(small);
  const auto largeServer = bench.StartServer(large);
  bench.WarmUp(small, smallServer->Port);
  bench.WarmUp(large, largeServer->Port);

  std::vector<TSummaryRow> rows;
  for (const TLink& link : links) {
    const bool slowLine = link.rttMs > 0 || link.mbit > 0;
    const int largeRounds = slowLine ? args.largeRounds : args.rounds;
    if (largeRounds > 0)
      rows.push_back(bench.Transfers(large, largeServer->Port, link, largeRounds));
    // The small reference last: its final workstation serves the start with kept settings.
    rows.push_back(bench.Transfers(small, smallServer->Port, link, args.rounds));
    bench.Start(small, smallServer->Port, link);
  }
  bench.Flushes(small, smallServer->Port);
  PrintSummary(rows, args.inFlight);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <empty work folder> [rtt ms] [mbit] [files in flight] [rounds] "
                 "[large rounds on the slow line] [large files] [large MiB]\n",
                 argv[0]);
    return 2;
  }
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "slow_link_bench: %s\n", e.what());
    return 1;
  }
}
