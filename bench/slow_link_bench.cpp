// Measures the update from the application server over a slow line: the
// delaying relay slow_link stands in front of the reference server, and the
// peer tools go through the same relay. It prints:
//   the relay itself at each line: the round trip of a ping-pong, the rate of
//   one bulk transfer, and two transfers at once sharing that rate;
//   for each reference (40 files x 1 MiB, 400 files x 100 KiB, 5 files x
//   20 MiB, one file of 300 MiB) at each round trip and the given rate, in
//   interleaved rounds: the real updater.exe's unattended update (exec to
//   exit, the default FilesInFlight) into an installation that holds only
//   the client, curl fetching the same files whole one after the other on
//   one connection, and aria2c fetching them on eight connections; beside
//   them the line's limit (payload / rate + one round trip); the medians,
//   the ratios of the times (updater / aria2c, updater / curl) and the
//   processor time (user and system) of each program per MB fetched;
//   the program's start: exec of updater.exe to its first request at the
//   server (fresh settings, and kept settings with nothing to update)
//   against curl's one request, and the flushes of the settings store (strace).
// Usage: slow_link_bench <empty work folder> [round trips in ms, comma-separated]
//                        [mbit] [rounds] [rounds of the 300 MiB file] [divisor of
//                        the references' sizes] [references, comma-separated]
// (defaults 10,50,100,200, 100, 3, 1, 1, 40x1M,400x100K,5x20M,1x300M; 0
// rounds of the 300 MiB file leave it out; a divisor above 1 makes every
// reference that many times smaller, for a quick look). BENCH_PROGRAMS names
// another build's bin folder whose updater.exe and DeskHost.exe run instead
// of this one's; BENCH_OTHER_PROGRAMS one whose programs are timed as one
// more side of every round (to compare two builds with the same peers).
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
  // The least time ABytes can take on the line: the payload at the rate and one round trip.
  double LimitSeconds(int64_t ABytes) const {
    return (mbit > 0 ? ABytes * 8 / (mbit * 1e6) : 0) + rttMs / 1000;
  }
};

// A reference to generate: its name on the command line, files and bytes.
struct TReferenceKind {
  std::string name;
  int files;
  int64_t bytes;
};

const TReferenceKind kReferenceKinds[] = {{"40x1M", 40, 40ll << 20},
                                          {"400x100K", 400, 400ll * 100 * 1024},
                                          {"5x20M", 5, 100ll << 20},
                                          {"1x300M", 1, 300ll << 20}};

// A line of the summary: the medians of one reference at one line.
struct TSummaryRow {
  std::string reference, link;
  double updater = 0, other = 0, curl = 0, aria = 0, limit = 0;   // seconds
  double updaterCpu = 0, otherCpu = 0, curlCpu = 0, ariaCpu = 0;  // ms per MB
};

// The sides of a round; kOther only with another build to compare.
enum TSide { kUpdater, kOther, kCurl, kAria, kSides };
const char* const kSideNames[kSides] = {"updater", "other build", "curl", "aria2c"};

class TSlowLinkBench {
 public:
  TSlowLinkBench(const fs::path& AWork, int ARounds)
      : FWork(AWork),
        FBin(fs::canonical("/proc/self/exe").parent_path()),
        FPrograms(ProgramsFolder(FBin)),
        FOther(OtherProgramsFolder()),
        FRounds(ARounds) {
    for (const char* program : {"appserver", "slow_link"})
      if (!fs::exists(FBin / program)) throw std::runtime_error(std::string("missing ") + program);
    for (const fs::path& folder : {FPrograms, FOther})
      for (const char* program : {"updater.exe", "DeskHost.exe"})
        if (!folder.empty() && !fs::exists(folder / program))
          throw std::runtime_error("missing " + (folder / program).string());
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
                           int64_t ABytes) const {
    return slow_link::MakeReference(ATitle, FWork / AName, AFiles, ABytes, true);
  }

  std::unique_ptr<TBenchServer> StartServer(const TReference& ARef) const {
    return std::make_unique<TBenchServer>((FBin / "appserver").string(),
                                          std::vector<std::string>{"--root", ARef.server.string()});
  }

  // One update straight to the server, untimed: the server learns the
  // reference's checksums and the page cache holds the files.
  void WarmUp(const TReference& ARef, int APort) const {
    TWorkstation ws(FWork / "warm-up");
    ws.Create(FPrograms);
    ws.Settings(APort, 0);
    ws.Update(FWork / "no-events");
    if (!ws.EqualsReference(ARef)) throw std::runtime_error("the warm-up update is incomplete");
    RemoveTree(ws.Root);
  }

  // The interleaved rounds of the update (and of the other build's), curl
  // and aria2c for ARef through a relay with ALink; prints each round and
  // the medians.
  TSummaryRow Transfers(const TReference& ARef, int AServerPort, const TLink& ALink, int ARounds) {
    const fs::path events = FWork / "events-transfers";
    const auto relay = StartRelay(AServerPort, ALink, events);
    FFirstStarts.clear();  // the start figures are of the last reference timed
    const double mb = ARef.bytes / 1e6;
    std::printf("\n%s (%.1f MB) at %s, %d interleaved round(s); the line's limit %.3f s:\n",
                ARef.title.c_str(), mb, ALink.Title().c_str(), ARounds,
                ALink.LimitSeconds(ARef.bytes));
    std::vector<int> sides = {kUpdater, kCurl, kAria};
    if (!FOther.empty()) sides.insert(sides.begin() + 1, kOther);
    std::vector<double> seconds[kSides], cpu[kSides];
    for (int round = 0; round < ARounds; ++round) {
      TRunFigures figures[kSides];
      for (size_t k = 0; k < sides.size(); ++k) {
        const int side = sides[(round + k) % sides.size()];  // each side in turn goes first
        figures[side] = side == kUpdater ? Update(ARef, relay->Port, events, FPrograms)
                        : side == kOther ? Update(ARef, relay->Port, events, FOther)
                        : side == kCurl  ? Curl(ARef, relay->Port, events)
                                         : Aria(ARef, relay->Port, events);
      }
      std::printf("  round %d:", round + 1);
      for (int side : sides) {
        seconds[side].push_back(figures[side].seconds);
        cpu[side].push_back(figures[side].cpuSeconds * 1000 / mb);
        std::printf(" %s %.3f s (%d conn., cpu %.1f ms/MB)", kSideNames[side],
                    figures[side].seconds, figures[side].connections, cpu[side].back());
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    const auto median = [](const std::vector<double>& AValues) {
      return AValues.empty() ? 0.0 : Median(AValues);
    };
    TSummaryRow row{ARef.title,
                    ALink.Title(),
                    median(seconds[kUpdater]),
                    median(seconds[kOther]),
                    median(seconds[kCurl]),
                    median(seconds[kAria]),
                    ALink.LimitSeconds(ARef.bytes),
                    median(cpu[kUpdater]),
                    median(cpu[kOther]),
                    median(cpu[kCurl]),
                    median(cpu[kAria])};
    std::printf(
        "  median: updater %.3f s, curl %.3f s, aria2c %.3f s, limit %.3f s; time updater/aria2c "
        "%.2f, updater/curl %.2f, aria2c/limit %.2f; cpu per MB updater %.1f ms, curl %.1f ms, "
        "aria2c %.1f ms (updater/aria2c %.2f)\n",
        row.updater, row.curl, row.aria, row.limit, row.updater / row.aria, row.updater / row.curl,
        row.aria / row.limit, row.updaterCpu, row.curlCpu, row.ariaCpu,
        row.updaterCpu / row.ariaCpu);
    if (!FOther.empty())
      std::printf(
          "  the other build: %.3f s, time other/aria2c %.2f, other/curl %.2f, cpu per MB %.1f "
          "ms (other/aria2c %.2f); updater/other time %.2f, cpu %.2f\n",
          row.other, row.other / row.aria, row.other / row.curl, row.otherCpu,
          row.otherCpu / row.ariaCpu, row.updater / row.other, row.updaterCpu / row.otherCpu);
    return row;
  }

  // The update into a fresh installation with the client only and fresh
  // settings (the default FilesInFlight); checks the installation against
  // the reference afterwards.
  TRunFigures Update(const TReference& ARef, int APort, const fs::path& AEvents,
                     const fs::path& APrograms) {
    TWorkstation ws(FWork / "workstation");
    ws.Create(APrograms);
    ws.Settings(APort, 0);
    sync();  // earlier writes are not charged to this run
    const TRunFigures figures = ws.Update(AEvents);
    if (!ws.EqualsReference(ARef))
      throw std::runtime_error("the installation differs from the reference after the update");
    if (APrograms == FPrograms) FFirstStarts.push_back(figures.firstRequest);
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

  // aria2c fetching every file of ARef whole on eight connections.
  TRunFigures Aria(const TReference& ARef, int APort, const fs::path& AEvents) const {
    const fs::path out = FWork / "aria", input = FWork / "aria.input";
    fs::remove_all(out);
    fs::create_directories(out);
    std::ofstream(input) << AriaInput(ARef, APort);
    sync();
    const TRunFigures figures = TimedRun(AriaCommand(ARef, input, out), QuietEnvironment(), AEvents,
                                         (FWork / "aria.out").string());
    if (FolderBytes(out) != ARef.bytes) throw std::runtime_error("aria2c fetched the wrong size");
    return figures;
  }
  // The program's start at ALink: the updates' starts measured so far
  // against curl's one request, and the start of the update with kept
  // settings and nothing to update in the last workstation.
  void Start(const TReference& ARef, int AServerPort, const TLink& ALink) {
    const fs::path events = FWork / "events-start";
    const auto relay = StartRelay(AServerPort, ALink, events);
    const TWorkstation kept(FWork / "workstation");
    const std::string url =
        "http://127.0.0.1:" + std::to_string(relay->Port) + "/files/" + ARef.files.front();
    std::vector<double> curlFirst, curlWhole, keptFirst, keptWhole;
    FFirstStarts.clear();
    for (int round = 0; round < FRounds; ++round) {
      // A fresh installation and settings, which the kept start then finds.
      Update(ARef, relay->Port, events, FPrograms);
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
    ws.Create(FPrograms);
    ws.Settings(relay->Port, 0);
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
  fs::path FWork, FBin, FPrograms, FOther;  // FOther: none when empty
  int FRounds;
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

// The items of a comma-separated list.
std::vector<std::string> Items(const std::string& AText) {
  std::vector<std::string> items;
  std::istringstream in(AText);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// The command line's figures (see the usage above).
struct TArgs {
  std::vector<double> rtts;
  double mbit = 100;
  int rounds = 3, largeRounds = 1, divisor = 1;
  std::vector<std::string> references;
};

TArgs ParseArgs(int argc, char** argv) {
  TArgs args;
  for (const std::string& rtt : Items(argc > 2 ? argv[2] : "10,50,100,200")) {
    char* end = nullptr;
    const double value = std::strtod(rtt.c_str(), &end);
    if (*end || value < 0 || value > 10000) throw std::runtime_error("bad round trip: " + rtt);
    args.rtts.push_back(value);
  }
  args.mbit = Arg(argc, argv, 3, 100, 0, 100000);
  args.rounds = static_cast<int>(Arg(argc, argv, 4, 3, 1, 100));
  args.largeRounds = static_cast<int>(Arg(argc, argv, 5, 1, 0, 100));
  args.divisor = static_cast<int>(Arg(argc, argv, 6, 1, 1, 1000));
  args.references = Items(argc > 7 ? argv[7] : "40x1M,400x100K,5x20M,1x300M");
  if (args.rtts.empty() || args.references.empty()) throw std::runtime_error("nothing to measure");
  return args;
}

void PrintSummary(const std::vector<TSummaryRow>& ARows, bool AOther) {
  std::printf(
      "\nmedians of the rounds: seconds, time ratios, processor time (user + system) per MB:\n");
  std::printf("  %-18s %-17s %8s %8s %8s %8s %9s %9s %8s %8s %8s %8s", "reference", "line",
              "updater", "curl", "aria2c", "limit", "upd/aria", "upd/curl", "cpu upd", "cpu curl",
              "cpu aria", "cpu u/a");
  if (AOther) std::printf(" %8s %9s %8s %8s", "other", "oth/aria", "cpu oth", "cpu o/a");
  std::printf("\n");
  for (const TSummaryRow& row : ARows) {
    std::printf("  %-18s %-17s %8.3f %8.3f %8.3f %8.3f %9.2f %9.2f %8.1f %8.1f %8.1f %8.2f",
                row.reference.c_str(), row.link.c_str(), row.updater, row.curl, row.aria, row.limit,
                row.updater / row.aria, row.updater / row.curl, row.updaterCpu, row.curlCpu,
                row.ariaCpu, row.updaterCpu / row.ariaCpu);
    if (AOther)
      std::printf(" %8.3f %9.2f %8.1f %8.2f", row.other, row.other / row.aria, row.otherCpu,
                  row.otherCpu / row.ariaCpu);
    std::printf("\n");
  }
}

int Run(int argc, char** argv) {
  const TArgs args = ParseArgs(argc, argv);
  TSlowLinkBench bench(argv[1], args.rounds);
  std::printf(
      "the updater with the default FilesInFlight, curl on one connection, aria2c on eight; "
      "every side through the same relay\n\n");
  std::vector<TLink> links;
  for (double rtt : args.rtts) links.push_back({rtt, args.mbit});
  for (const TLink& link : links) bench.CheckLink(link);
  struct TServed {
    TReference ref;
    std::unique_ptr<TBenchServer> server;
    int rounds;
  };
  std::vector<TServed> served;
  for (const std::string& name : args.references) {
    const TReferenceKind* kind = nullptr;
    for (const TReferenceKind& k : kReferenceKinds)
      if (k.name == name) kind = &k;
    if (!kind) throw std::runtime_error("unknown reference: " + name);
    const int rounds = kind->files == 1 ? args.largeRounds : args.rounds;
    if (rounds == 0) continue;
    const int64_t bytes = kind->bytes / args.divisor;
    char title[80];
    const double each = static_cast<double>(bytes) / kind->files;
    if (each >= 1048576)
      std::snprintf(title, sizeof title, "%d x %.1f MiB", kind->files, each / 1048576);
    else
      std::snprintf(title, sizeof title, "%d x %.1f KiB", kind->files, each / 1024);
    TReference ref = bench.MakeReference(title, kind->name, kind->files, bytes);
    auto server = bench.StartServer(ref);
    bench.WarmUp(ref, server->Port);
    served.push_back({std::move(ref), std::move(server), rounds});
  }
  std::vector<TSummaryRow> rows;
  for (const TLink& link : links)
    for (const TServed& s : served)
      rows.push_back(bench.Transfers(s.ref, s.server->Port, link, s.rounds));
  // The program's start, with the first reference at the first line.
  if (!served.empty()) {
    bench.Start(served.front().ref, served.front().server->Port, links.front());
    bench.Flushes(served.front().ref, served.front().server->Port);
  }
  PrintSummary(rows, !OtherProgramsFolder().empty());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <empty work folder> [round trips ms, comma-separated] [mbit] [rounds] "
                 "[rounds of the 300 MiB file] [divisor of the sizes] [references]\n",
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
