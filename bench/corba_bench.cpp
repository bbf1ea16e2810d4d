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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "common/Base64.h"
#include "common/NXMLUtils.h"
#include "common/XMLUtils.h"
#include "platform/IniFile.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerConn.Http.h"
#include "server/contract/AppServerContract.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace AC = AppServerContract;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int64_t kPartBytes = 100000;
const char* kFileName = "bench.bin";

double Seconds(const std::function<void()>& AWork) {
  const auto start = Clock::now();
  AWork();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fastest of kRounds runs of each side, the sides taken in turn in every
// round, so that a slow moment of the machine hits both alike.
std::vector<double> Best(const std::vector<std::function<void()>>& AWorks) {
  std::vector<double> best(AWorks.size(), 1e30);
  for (int round = 0; round < kRounds; ++round)
    for (size_t i = 0; i < AWorks.size(); ++i) best[i] = std::min(best[i], Seconds(AWorks[i]));
  return best;
}

// Bytes that do not compress, as with packed installers.
std::string RandomBytes(int64_t ASize) {
  std::string data(static_cast<size_t>(ASize), '\0');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(data.data() + i, &state, 8);
  }
  return data;
}

// The reference server with its CORBA endpoint, stopped on destruction.
class TServer {
 public:
  TServer(const std::string& AProgram, const std::string& AFilesDir) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args = {AProgram, "--files", AFilesDir, "--corba-port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, AProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + AProgram);
    std::string line;
    char c;
    while (line.size() < 128 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    const size_t corba = line.find(" corba ");
    if (line.rfind("listening ", 0) != 0 || corba == std::string::npos)
      throw std::runtime_error("the server did not start");
    Port = std::stoi(line.substr(10));
    CorbaPort = std::stoi(line.substr(corba + 7));
  }
  ~TServer() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  int Port = 0;
  int CorbaPort = 0;

 private:
  pid_t FPid = 0;
};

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
  TServer server(AServerProgram, folder);

  platform::TMemIniFile ini;
  ini.SetText("[HTTP]\nURL=http://127.0.0.1:" + std::to_string(server.Port) +
              "/app\nHttpLib=Indy\n[CORBA]\nServer=127.0.0.1:" + std::to_string(server.CorbaPort) +
              "\n");
  TfxHTTPConnection http(&ini);
  TCorbaIntf corba(&ini);
  corba.Connect("nobody", false);
  OpenAnonymousSession(http);
  OpenAnonymousSession(corba);
  std::string viaCorba(static_cast<size_t>(ABytes), '\0'), viaHttp = viaCorba;
  const std::vector<double> best = Best({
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
