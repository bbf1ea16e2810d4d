// Measures the share update and the file checksum against peer tools on one
// generated installation tree and prints the ratios:
//   full update into an empty folder        vs  cp -a             (time ratio)
//   update with nothing changed             vs  rsync -a --dry-run (time ratio)
//   CRC-32 of every file                    vs  plain 1 MiB reads  (throughput ratio)
// The update writes its boot log as in the field; BENCH_NO_LOG=1 leaves it out
// to show its share.
// Usage: update_bench <work folder> [files] [megabytes]. The work folder must
// be empty; the caller removes it afterwards.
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
#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "update/ClientUpdateClasses.h"
#include "update/ClientUpdateUtils.h"
#include "update/Updater_Params.h"
#include "common/BootLog.h"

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

void Report(const char* what, double ours, double peer, bool throughput, const char* target) {
  const double ratio = throughput ? peer / ours : ours / peer;
  std::printf("%-44s ours %7.3f s  peer %7.3f s  ratio %.2f  (target %s)\n", what, ours, peer,
              ratio, target);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <empty work folder> [files] [megabytes]\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int64_t bytes = (argc > 3 ? std::atoll(argv[3]) : 300) << 20;
  setenv("CLIENTUPDATER_REGISTRY_DIR", (work + "/registry").c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
  if (!std::getenv("BENCH_NO_LOG"))
    InitBootLogFolder();  // the update logs every file, as it does in the field
  const std::string share = work + "/share", inst = work + "/inst", copy = work + "/copy";
  const std::vector<std::string> paths = Generate(share, files, bytes);
  std::printf("tree: %d files, %lld MB in %s\n", files, static_cast<long long>(bytes >> 20),
              share.c_str());
  TUpdaterParams::Init();
  TUpdaterParams::Instance().ResData = kBenchResources;

  std::vector<double> update, cp, unchanged, rsync, crc, plain, zlib;
  // Each copy goes into a freshly emptied folder; the order alternates so
  // that neither side always follows the other's writes.
  for (int round = 0; round < kRounds; ++round) {
    auto ours = [&] {
      fs::remove_all(inst);
      fs::create_directories(inst);
      update.push_back(Seconds([&] { TUpdateFromShare(share, inst).Update({"BENCH"}); }));
    };
    auto peer = [&] {
      fs::remove_all(copy);
      cp.push_back(Seconds([&] { Run({"cp", "-a", share, copy}); }));
    };
    if (round % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    unchanged.push_back(Seconds([&] { TUpdateFromShare(share, inst).Update({"BENCH"}); }));
    rsync.push_back(Seconds([&] { Run({"rsync", "-a", "--dry-run", share + "/", inst + "/"}); }));
  }
  std::vector<char> buffer(1 << 20);
  uint32_t sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    crc.push_back(Seconds([&] {
      for (const auto& p : paths) sink ^= FileCRC32(p);
    }));
    plain.push_back(Seconds([&] {
      for (const auto& p : paths) {
        platform::TFileReader reader(p);
        while (size_t n = reader.Read(buffer.data(), buffer.size())) sink ^= buffer[n - 1];
      }
    }));
    zlib.push_back(Seconds([&] {
      for (const auto& p : paths) {
        platform::TFileReader reader(p);
        uLong value = crc32(0L, Z_NULL, 0);
        while (size_t n = reader.Read(buffer.data(), 4096))
          value = crc32(value, reinterpret_cast<const Bytef*>(buffer.data()), n);
        sink ^= value;
      }
    }));
  }
  std::printf("median of %d rounds each (checksum sink %08x)\n", kRounds, sink);
  Report("full update into an empty folder / cp -a", Median(update), Median(cp), false, "<= 1.15");
  Report("nothing changed / rsync -a --dry-run", Median(unchanged), Median(rsync), false, "<= 1.0");
  Report("CRC-32 throughput / plain 1 MiB reads", Median(crc), Median(plain), true, ">= 0.6");
  Report("(reference) zlib crc32 4 KiB / plain reads", Median(zlib), Median(plain), true,
         "about 0.1");
  return 0;
}
