// What the transfer benchmarks share: timing in interleaved rounds, bytes
// that do not compress, and the reference application server as a process
// of its own on free loopback ports.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Base64.h"
#include "common/NXMLUtils.h"
#include "common/XMLUtils.h"
#include "contract/AppServerContract.h"
#include "install/UpdateRun.h"
#include "platform/IniFile.h"
#include "session/NServerMain.h"
#include "wire/NServerIntf.h"

extern char** environ;

namespace bench_support {

// Seconds of one run of AWork.
inline double Seconds(const std::function<void()>& AWork) {
  const auto start = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of ARounds runs of each of AWorks, in rounds that take each in
// turn, so that a slow moment of the machine hits every side alike.
inline std::vector<double> Best(int ARounds, const std::vector<std::function<void()>>& AWorks) {
  std::vector<double> best(AWorks.size(), 1e30);
  for (int round = 0; round < ARounds; ++round)
    for (size_t i = 0; i < AWorks.size(); ++i) best[i] = std::min(best[i], Seconds(AWorks[i]));
  return best;
}

// Bytes from a fast generator: nothing compresses, as with packed installers.
inline std::string RandomBytes(int64_t ASize) {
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

// File parts are served to an open session: the anonymous login on the
// transport, and its session from then on.
inline void OpenAnonymousSession(INServerConnection& AConn) {
  const std::string login = AConn.ProcessJob(
      R"(<SESSIONPROVIDER action="login" LOGIN="nobody" )"
      R"(PASSWORD="ver3:D41D8CD98F00B204E9800998ECF8427E" BUDGET_ID="0" CURDATE=""/>)",
      false);
  AConn.SetSessionID(std::stoll(ExtractVal(login, "SESSION_ID=\"", "\"")));
}

// The whole file AFileName through ProcessJob part requests of APartBytes
// into AOut (sized already), each part decoded into a part buffer and copied
// on, as a file part is written.
inline void FetchByParts(INServerConnection& AConn, const std::string& AFileName,
                         int64_t APartBytes, std::string& AOut) {
  namespace AC = AppServerContract;
  int64_t offset = 0;
  std::string part;
  for (bool finished = false; !finished;) {
    const std::string task = std::string("<") + AC::kClientUpdateRoot + " " + AC::kActionAttr +
                             "=\"" + AC::kGetFileAction + "\" " + AC::kFileNameAttr + "=\"" +
                             AFileName + "\" " + AC::kMaxSizeAttr + "=\"" +
                             std::to_string(APartBytes) + "\" " + AC::kOffsetAttr + " = \"" +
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

// The reference application server, a process of its own on free loopback
// ports, stopped on destruction.
class TBenchServer {
 public:
  // Starts AProgram with AArgs and waits for its listening line ("listening
  // <port>", then " <endpoint> <port>" for each further endpoint asked for).
  TBenchServer(const std::string& AProgram, std::vector<std::string> AArgs) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    AArgs.insert(AArgs.begin(), AProgram);
    std::vector<char*> argv;
    for (auto& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, AProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      throw std::runtime_error("cannot start " + AProgram);
    }
    char c;
    while (FBanner.size() < 128 && read(fds[0], &c, 1) == 1 && c != '\n') FBanner += c;
    close(fds[0]);
    if (FBanner.rfind("listening ", 0) != 0) {
      Stop();
      throw std::runtime_error("the server did not start");
    }
    Port = std::stoi(FBanner.substr(10));
  }
  TBenchServer(const TBenchServer&) = delete;
  TBenchServer& operator=(const TBenchServer&) = delete;
  ~TBenchServer() { Stop(); }

  // "http://127.0.0.1:<port>" followed by APath.
  std::string Url(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(Port) + APath;
  }
  // The port the listening line gives after AWord ("corba"); fails when the
  // server serves no such endpoint.
  int EndpointPort(const std::string& AWord) const {
    const size_t at = FBanner.find(" " + AWord + " ");
    if (at == std::string::npos) throw std::runtime_error("no " + AWord + " in " + FBanner);
    return std::stoi(FBanner.substr(at + AWord.size() + 2));
  }

  int Port = 0;

 private:
  void Stop() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  pid_t FPid = 0;
  std::string FBanner;
};

// MainServer logged in to the server at AUrl as "nobody" over HTTP
// (PartsInFlight from BENCH_PARTS_IN_FLIGHT when that is set).
inline void OpenMainSession(const std::string& AUrl) {
  platform::TMemIniFile ini;
  const char* parts = std::getenv("BENCH_PARTS_IN_FLIGHT");
  ini.SetText("[SERVER]\nServerMode=HTTP\n" +
              (parts ? "PartsInFlight=" + std::string(parts) + "\n" : std::string()) +
              "[HTTP]\nURL=" + AUrl + "\n");
  MainServer->Init(&ini);
  MainServer->OpenNoBody();
}

// A run of the installation AInstall as the program makes it (its lock, an
// interrupted update finished), begun; durable unless measuring that cost.
inline std::unique_ptr<TUpdateRun> BegunRun(const std::string& AInstall, bool ADurable = true) {
  TUpdateRunSettings settings;
  settings.Installation = AInstall;
  settings.Durable = ADurable;
  auto run = std::make_unique<TUpdateRun>(std::move(settings));
  run->Begin();
  return run;
}

}  // namespace bench_support
