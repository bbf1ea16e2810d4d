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
#include "common/Base64.h"
#include "common/NXMLUtils.h"
#include "common/XMLUtils.h"
#include "platform/IniFile.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerConn.Http.h"
#include "server/contract/AppServerContract.h"

namespace {

namespace fs = std::filesystem;
namespace AC = AppServerContract;
using bench_support::Best;
using bench_support::RandomBytes;

constexpr int kRounds = 5;
constexpr int64_t kPartBytes = 100000;
const char* kFileName = "bench.bin";

// File parts are served to an open session: the anonymous login on the
// transport, and its session from then on.
void OpenAnonymousSession(INServerConnection& AConn) {
  const std::string login = AConn.ProcessJob(
      R"(<SESSIONPROVIDER action="login" LOGIN="nobody" )"
      R"(PASSWORD="ver3:D41D8CD98F00B204E9800998ECF8427E" BUDGET_ID="0" CURDATE=""/>)",
      false);
  AConn.SetSessionID(std::stoll(ExtractVal(login, "SESSION_ID=\"", "\"")));
}

// The whole file through ProcessJob part requests into AOut (sized already).
void FetchByParts(INServerConnection& AConn, std::string& AOut) {
  int64_t offset = 0;
  std::string part;
  for (bool finished = false; !finished;) {
    const std::string task = std::string("<") + AC::kClientUpdateRoot + " " + AC::kActionAttr +
                             "=\"" + AC::kGetFileAction + "\" " + AC::kFileNameAttr + "=\"" +
                             kFileName + "\" " + AC::kMaxSizeAttr + "=\"" +
                             std::to_string(kPartBytes) + "\" " + AC::kOffsetAttr + "=\"" +
                             std::to_string(offset) + "\"/>";
    const TXMLNode root = LoadXMLElement(AConn.ProcessJob(task, true), true);
    const int64_t size = root.Node.attribute(AC::kPartSizeAttr).as_llong(-1);
    const pugi::xml_node file = root.Node.find_node(
        [](const pugi::xml_node& n) { return std::strcmp(n.name(), AC::kFileElement) == 0; });
    const std::string_view base64 = file.child_value();
    if (part.size() < Base64DecodedBound(base64.size()))
      part.resize(Base64DecodedBound(base64.size()));
    if (size < 0 || offset + size > static_cast<int64_t>(AOut.size()) ||
        DecodeBase64(base64, part.data()) != size)
      throw std::runtime_error("bad part at offset " + std::to_string(offset));
    std::memcpy(AOut.data() + offset, part.data(), static_cast<size_t>(size));
    offset += size;
    finished = root.Node.attribute(AC::kFinishedAttr).as_bool();
  }
  if (offset != static_cast<int64_t>(AOut.size())) throw std::runtime_error("short transfer");
}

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
  OpenAnonymousSession(http);
  OpenAnonymousSession(corba);
  std::string viaCorba(static_cast<size_t>(ABytes), '\0'), viaHttp = viaCorba;
  const std::vector<double> best = Best(kRounds, {
                                                     [&] { FetchByParts(corba, viaCorba); },
                                                     [&] { FetchByParts(http, viaHttp); },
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
