// Measures how much of a large file cut short comes over the wire again: the
// reference server breaks the connection in every part from nine tenths of
// one large file on (its fault drop_late), the update fails and keeps what
// arrived; the next update, with the fault gone, resumes the file. It prints
// the bytes kept, the bytes the server sent for the file in the second run
// (its part replies, those asked ahead past the end and dropped included)
// and their ratio to the file's size (1.0 when nothing is resumed).
// Usage: resume_bench <empty work folder> [megabytes]   (default 300)
// BENCH_PARTS_IN_FLIGHT sets the session's PartsInFlight. The caller removes
// the work folder afterwards.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/BenchSupport.h"
#include "common/BootLog.h"
#include "platform/IniFile.h"
#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.Server.h"
#include "update/Updater_Params.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kPartBytes = 100000;
const char* kResources =
    R"(<RESOURCELIST><RESOURCE><RESOURCE NAME="BENCH" REQUIRED="1"><ITEM>
         <ITEM PATH="*.bin"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>)";

// The server's settings, with the connection breaking late in big.bin or not.
void ServerSettings(const std::string& ARoot, bool ACut) {
  std::ofstream(ARoot + "/appserver.ini")
      << "[update]\nclient_resource_description=@resources.xml\n"
      << (ACut ? "[faults]\ndrop_late=big.bin\n" : "");
}

// A file of ABytes that does not compress.
void Generate(const std::string& APath, int64_t ABytes) {
  std::ofstream out(APath, std::ios::binary);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  std::string block(1 << 20, '\0');
  for (int64_t left = ABytes; left > 0;) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(block.data() + i, &state, 8);
    }
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
    out.write(block.data(), n);
    left -= n;
  }
}

// The bytes the server sent for the part requests of its log from line
// AFrom on, of a file of ASize bytes.
int64_t PartBytes(const std::string& AUrl, size_t AFrom, int64_t ASize, size_t& ALines) {
  const std::string command =
      "curl -s --noproxy '*' '" + AUrl + "/log?from=" + std::to_string(AFrom) + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot read the server's log");
  std::string text;
  char buffer[65536];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  int64_t bytes = 0;
  std::istringstream lines(text);
  ALines = 0;
  for (std::string line; std::getline(lines, line);) {
    ++ALines;
    if (line.find("\taction=get_file") == std::string::npos ||
        line.find("dropped=1") != std::string::npos)
      continue;
    const size_t at = line.find("\toffset=");
    if (at == std::string::npos) continue;
    const int64_t offset = std::atoll(line.c_str() + at + 8);
    if (offset < ASize) bytes += std::min(kPartBytes, ASize - offset);
  }
  return bytes;
}

// One update of the installation; false when it failed.
bool Update(const std::string& AUrl, const std::string& AInstall) {
  bench_support::OpenMainSession(AUrl);
  bool ok = true;
  try {
    const std::unique_ptr<TUpdateRun> run = bench_support::BegunRun(AInstall);
    TUpdateFromServer(*run, TUpdaterParams::Instance().ResData, *MainServer).Update({"BENCH"});
  } catch (const std::exception&) {
    ok = false;
  }
  MainServer->Done();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <empty work folder> [megabytes]\n", argv[0]);
    return 2;
  }
  const std::string work = argv[1];
  const int64_t size = (argc > 2 ? std::atoll(argv[2]) : 300) << 20;
  const std::string self = fs::canonical("/proc/self/exe").string();
  setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (work + "/data").c_str(), 1);
  InitBootLogFolder();
  const std::string root = work + "/server", inst = work + "/inst";
  fs::create_directories(root + "/reference");
  fs::create_directories(inst);
  std::ofstream(root + "/resources.xml") << kResources;
  Generate(root + "/reference/big.bin", size);
  ServerSettings(root, true);
  bench_support::TBenchServer server(fs::path(self).parent_path().string() + "/appserver",
                                     {"--root", root});
  TUpdaterParams::Init();
  TUpdaterParams::Instance().ResData = kResources;
  const std::string url = server.Url("/app");
  if (Update(url, inst)) throw std::runtime_error("the cut run did not fail");
  size_t lines = 0;
  PartBytes(server.Url(""), 0, size, lines);
  std::error_code error;
  const auto kept = fs::file_size(inst + "/big.bin.~cut", error);
  ServerSettings(root, false);
  if (!Update(url, inst)) throw std::runtime_error("the resumed run failed");
  size_t more = 0;
  const int64_t again = PartBytes(server.Url(""), lines, size, more);
  if (fs::file_size(inst + "/big.bin") != static_cast<uintmax_t>(size))
    throw std::runtime_error("the resumed file has the wrong size");
  std::printf(
      "file of %lld MB cut at nine tenths: %.1f MB kept; the next run's part replies for it "
      "%.1f MB, %.3f of the file (1.000 without resuming)\n",
      static_cast<long long>(size >> 20), error ? 0.0 : static_cast<double>(kept) / 1048576.0,
      static_cast<double>(again) / 1048576.0,
      static_cast<double>(again) / static_cast<double>(size));
  return 0;
}
