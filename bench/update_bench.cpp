// Measures the share update and the file checksum against peer tools on one
// generated installation tree and prints the ratios (lower is better for the
// times, higher for the throughput):
//   full update into an empty folder (flushes, journal)  vs  rsync -a --fsync
//                                                        and cp -a (no flush)
//   update with nothing changed                          vs  rsync -a --dry-run
//   the same two without flushes and journal             (their cost)
//   metadata system calls per file of a no-change update vs  rsync -a --dry-run
//                                                        (counted by strace -c -f)
//   CRC-32 of every file                                 vs  plain 1 MiB reads
// Every round runs every side in turn, in an order that changes from round to
// round, so that a slow moment of the machine hits all of them; the median of
// the per-round ratios counts. The update writes its boot log as in the field;
// BENCH_NO_LOG=1 leaves it out to show its share.
// Usage: update_bench <work folder> [files] [megabytes]. The work folder must
// be empty; the caller removes it afterwards.
//        update_bench --no-change <work folder>: one update with nothing
//        changed, for strace to count (the tree must exist).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/BootLog.h"
#include "install/ClientUpdateClasses.Share.h"
#include "install/ClientUpdateUtils.h"
#include "install/UpdateRun.h"
#include "platform/FileOps.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;

const char* kBenchResources =
    R"(<RESOURCELIST><RESOURCE><RESOURCE NAME="BENCH" REQUIRED="1"><ITEM>
         <ITEM PATH="orblink.dll"/><ITEM PATH="*\*.bin"/><ITEM PATH="*\*\*.bin"/>
       </ITEM></RESOURCE></RESOURCE></RESOURCELIST>)";

// Files at two depths (d?/f.bin and d?/s?/f.bin), sizes spread evenly up to
// twice the mean, content from a fast generator so nothing compresses or dedupes.
std::vector<std::string> Generate(const std::string& root, int files, int64_t totalBytes) {
  std::vector<std::string> paths;
  const int64_t maxSize = 2 * totalBytes / files;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::vector<uint64_t> block(maxSize / 8 + 1);
  fs::create_directories(root);
  std::ofstream(root + "/orblink.dll") << "bridge";
  paths.push_back(root + "/orblink.dll");
  for (int i = 0; i < files; ++i) {
    const std::string dir =
        root + "/d" + std::to_string(i % 10) + (i % 3 == 0 ? "" : "/s" + std::to_string(i % 7));
    fs::create_directories(dir);
    const int64_t size = (static_cast<int64_t>(i) * 7919 + 4099) % maxSize;
    for (auto& word : block) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      word = state;
    }
    const std::string path = dir + "/f" + std::to_string(i) + ".bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(block.data()), size);
    paths.push_back(path);
  }
  return paths;
}

double Seconds(const std::function<void()>& work) {
  sync();  // earlier writes are not charged to the next measurement
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    std::perror(args[0]);
    std::exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::exit(2);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The work folder's layout and the settings every update of it runs with.
struct TWork {
  std::string Root, Share, Inst, Copy;
  explicit TWork(const std::string& root)
      : Root(root), Share(root + "/share"), Inst(root + "/inst"), Copy(root + "/copy") {
    setenv("CLIENTUPDATER_REGISTRY_DIR", (root + "/registry").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    if (!std::getenv("BENCH_NO_LOG"))
      InitBootLogFolder();  // the update logs every file, as it does in the field
  }
  void Update(bool durable) const {
    TUpdateRunSettings settings;
    settings.Installation = Inst;
    settings.Durable = durable;
    TUpdateRun run(std::move(settings));
    run.Begin();
    TUpdateFromShare(run, kBenchResources, Share).Update({"BENCH"});
  }
};

// One measured side: a name and the work, timed in each round.
struct TSide {
  std::string Name;
  std::function<void()> Prepare;  // not timed
  std::function<void()> Work;
  std::vector<double> Times;
};

// Runs every side once per round, rotating the order, and keeps the times.
void Measure(std::vector<TSide>& sides) {
  for (int round = 0; round < kRounds; ++round)
    for (size_t i = 0; i < sides.size(); ++i) {
      TSide& side = sides[(i + round) % sides.size()];
      if (side.Prepare) side.Prepare();
      side.Times.push_back(Seconds(side.Work));
    }
}

// The median over the rounds of ours / peer (or peer / ours for throughput).
void Report(const char* what, const TSide& ours, const TSide& peer, bool throughput,
            const char* target) {
  std::vector<double> ratios;
  for (int r = 0; r < kRounds; ++r)
    ratios.push_back(throughput ? peer.Times[r] / ours.Times[r] : ours.Times[r] / peer.Times[r]);
  std::printf("%-46s ours %7.3f s  peer %7.3f s  ratio %.2f  (target %s)\n", what,
              Median(ours.Times), Median(peer.Times), Median(ratios), target);
}

// The full update into an empty folder, with and without its flushes,
// against rsync --fsync and cp -a, each into a folder emptied beforehand.
void MeasureFullCopy(const TWork& w) {
  auto empty = [](const std::string& folder) {
    return [folder] {
      fs::remove_all(folder);
      fs::create_directories(folder);
    };
  };
  auto gone = [](const std::string& folder) { return [folder] { fs::remove_all(folder); }; };
  std::vector<TSide> sides = {
      {"ours", empty(w.Inst), [&] { w.Update(true); }, {}},
      {"rsync",
       gone(w.Copy),
       [&] {
         Run({"rsync", "-a", "--fsync", w.Share + "/", w.Copy + "/"});
       },
       {}},
      {"ours, no flush", empty(w.Inst), [&] { w.Update(false); }, {}},
      {"cp",
       gone(w.Copy),
       [&] {
         Run({"cp", "-a", w.Share, w.Copy});
       },
       {}},
  };
  Measure(sides);
  Report("full update / rsync -a --fsync", sides[0], sides[1], false, "<= 1.0");
  Report("full update / cp -a (no flush)", sides[0], sides[3], false, "printed");
  Report("full update / the same without flush, journal", sides[0], sides[2], false, "their cost");
  w.Update(true);  // the installation complete again for what follows
}

void MeasureNoChange(const TWork& w) {
  std::vector<TSide> sides = {
      {"ours", {}, [&] { w.Update(true); }, {}},
      {"rsync",
       {},
       [&] {
         Run({"rsync", "-a", "--dry-run", w.Share + "/", w.Inst + "/"});
       },
       {}},
      {"ours, no flush", {}, [&] { w.Update(false); }, {}},
  };
  Measure(sides);
  Report("nothing changed / rsync -a --dry-run", sides[0], sides[1], false, "<= 1.0");
  Report("nothing changed / without flush, journal", sides[0], sides[2], false, "their cost");
}

void MeasureChecksum(const std::vector<std::string>& paths) {
  std::vector<char> buffer(1 << 20);
  uint32_t sink = 0;
  std::vector<TSide> sides = {
      {"crc",
       {},
       [&] {
         for (const auto& p : paths) sink ^= FileCRC32(p);
       },
       {}},
      {"plain",
       {},
       [&] {
         for (const auto& p : paths) {
           platform::TFileReader reader(p);
           while (size_t n = reader.Read(buffer.data(), buffer.size())) sink ^= buffer[n - 1];
         }
       },
       {}},
      {"zlib",
       {},
       [&] {
         for (const auto& p : paths) {
           platform::TFileReader reader(p);
           uLong value = crc32(0L, Z_NULL, 0);
           while (size_t n = reader.Read(buffer.data(), 4096))
             value = crc32(value, reinterpret_cast<const Bytef*>(buffer.data()), n);
           sink ^= value;
         }
       },
       {}},
  };
  Measure(sides);
  Report("CRC-32 throughput / plain 1 MiB reads", sides[0], sides[1], true, ">= 0.6");
  Report("(reference) zlib crc32 4 KiB / plain reads", sides[2], sides[1], true, "about 0.1");
  std::printf("(checksum sink %08x)\n", sink);
}

// The calls of strace -c -f's summary by system call name.
std::map<std::string, long> CountCalls(const std::string& output, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"strace", "-f", "-c", "-o", output});
  Run(argv);
  std::map<std::string, long> calls;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (words.size() < 5 || words.back() == "total" || words.back() == "syscall") continue;
    if (words[3].find_first_not_of("0123456789") != std::string::npos) continue;
    calls[words.back()] += std::atol(words[3].c_str());
  }
  return calls;
}

// Metadata system calls per file of a no-change comparison: status (the stat
// family), folder reads, access and link reads; opens (of folders, and of the
// program's libraries at its start) are shown apart.
void ReportMetadataCalls(const TWork& w, const std::string& self, int files) {
  const std::set<std::string> metadata = {
      "stat",       "lstat",  "fstat",     "newfstatat", "statx",    "fstatat64", "getdents",
      "getdents64", "access", "faccessat", "faccessat2", "readlink", "readlinkat"};
  const std::set<std::string> opens = {"open", "openat", "openat2"};
  auto sum = [](const std::map<std::string, long>& calls, const std::set<std::string>& names) {
    long total = 0;
    for (const auto& [name, count] : calls)
      if (names.count(name)) total += count;
    return total;
  };
  const auto ours = CountCalls(w.Root + "/strace-ours", {self, "--no-change", w.Root});
  const auto peer = CountCalls(w.Root + "/strace-rsync",
                               {"rsync", "-a", "--dry-run", w.Share + "/", w.Inst + "/"});
  const double n = files + 1;  // and the bridge library
  std::printf("%-46s ours %7.2f    peer %7.2f    (target <= 2 per file)\n",
              "metadata calls per file, nothing changed", sum(ours, metadata) / n,
              sum(peer, metadata) / n);
  std::printf("%-46s ours %7.2f    peer %7.2f\n", "  with opens (folders, libraries)",
              (sum(ours, metadata) + sum(ours, opens)) / n,
              (sum(peer, metadata) + sum(peer, opens)) / n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--no-change") {
    TWork(argv[2]).Update(true);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <empty work folder> [files] [megabytes]\n", argv[0]);
    return 2;
  }
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int64_t bytes = (argc > 3 ? std::atoll(argv[3]) : 300) << 20;
  const TWork work(argv[1]);
  const std::vector<std::string> paths = Generate(work.Share, files, bytes);
  std::printf("tree: %d files, %lld MB in %s; median of %d rounds of per-round ratios\n", files,
              static_cast<long long>(bytes >> 20), work.Share.c_str(), kRounds);
  MeasureFullCopy(work);
  fs::remove_all(work.Copy);
  MeasureNoChange(work);
  ReportMetadataCalls(work, fs::read_symlink("/proc/self/exe").string(), files);
  MeasureChecksum(paths);
  return 0;
}
