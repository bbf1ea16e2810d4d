// Measures the CORBA transport against the HTTP transport in the same run
// and prints the ratio (higher is better for CORBA): a file fetched in
// 100000-byte parts through ProcessJob "get_file" requests (base64 in the
// reply, decoded by the project's codec), once through TCorbaIntf and the
// bridge library (bin/orblink.dll) and once through TfxHTTPConnection, both
// from the same reference application server on loopback, started here on
// free ports and stopped again. The replies are the same task texts; only
// the carrier differs.
// Usage: corba_bench <work folder> [megabytes]. The work folder must be
// empty; the caller removes it afterwards.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/IniFile.h"
#include "wire/NServerConn.Corba.h"
#include "wire/NServerConn.Http.h"

namespace {

namespace fs = std::filesystem;
using bench_support::Best;
using bench_support::FetchByParts;
using bench_support::RandomBytes;

constexpr int kRounds = 5;
constexpr int64_t kPartBytes = 100000;
const char* kFileName = "bench.bin";

void BenchTransfer(const std::string& AWork, const std::string& AServerProgram, int64_t ABytes) {
  const std::string folder = AWork + "/files";
  fs::create_directories(folder);
  const std::string data = RandomBytes(ABytes);
  std::ofstream(folder + "/" + kFileName, std::ios::binary).write(data.data(), ABytes);
  bench_support::TBenchServer server(AServerProgram, {"--files", folder, "--corba-port", "0"});

  platform::TMemIniFile ini;
  ini.SetText("[HTTP]\nURL=http://127.0.0.1:" + std::to_string(server.Port) +
              "/app\nHttpLib=Indy\n[CORBA]\nServer=127.0.0.1:" +
              std::to_string(server.EndpointPort("corba")) + "\n");
  TfxHTTPConnection http(&ini);
  TCorbaIntf corba(&ini);
  corba.Connect("nobody", false);
  bench_support::OpenAnonymousSession(http);
  bench_support::OpenAnonymousSession(corba);
  std::string viaCorba(static_cast<size_t>(ABytes), '\0'), viaHttp = viaCorba;
  const std::vector<double> best =
      Best(kRounds, {
                        [&] { FetchByParts(corba, kFileName, kPartBytes, viaCorba); },
                        [&] { FetchByParts(http, kFileName, kPartBytes, viaHttp); },
                    });
  if (viaCorba != data || viaHttp != data)
    throw std::runtime_error("the parts do not give the file back");
  const double mb = ABytes / 1e6;
  std::printf("transfer of %.0f MB in %lld-byte parts (ProcessJob, base64 replies)\n", mb,
              static_cast<long long>(kPartBytes));
  std::printf("  CORBA (bridge, IIOP)  %8.3f s  %7.1f MB/s\n", best[0], mb / best[0]);
  std::printf("  HTTP (Indy library)   %8.3f s  %7.1f MB/s\n", best[1], mb / best[1]);
  std::printf("  ratio CORBA to HTTP   %.2fx (target >= 0.90)\n", best[1] / best[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: corba_bench <empty work folder> [megabytes]\n");
    return 2;
  }
  try {
    const std::string server =
        (fs::canonical("/proc/self/exe").parent_path() / "appserver").string();
    BenchTransfer(argv[1], server, int64_t{argc > 2 ? std::stoll(argv[2]) : 200} * 1000000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corba_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
