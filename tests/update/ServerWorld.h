// An installation and the reference application server it updates from: the
// install fixture, a server folder whose reference installation and settings
// the test writes, and MainServer logged in to that server as "nobody" over
// the transport of TransportMode() (HTTP unless a test runs over both transports).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/BootLog.h"
#include "common/VarsInit.h"
#include "install/InstallFixture.h"
#include "session/NServerMain.h"
#include "support/AppServerRoot.h"
#include "update/ClientUpdateClasses.Server.h"
#include "update/Updater_Params.h"

namespace update_test {

class ServerWorld : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    TUpdaterParams::Init();
    TUpdaterParams::Instance().ResData = kTestResources;
    FSavedIni = ClientIdentity.IniFileName;
    ClientIdentity.IniFileName = (Sandbox.Root / "no-such-settings.ini").string();
    InitBootLogFolder();
    Put("server/resources.xml", kTestResources);
    World = std::make_unique<testing_support::TAppServerRoot>(Sandbox.Root / "server", Settings(""),
                                                              TransportMode());
    MainServer->Init(World->ClientIni(ClientIniExtra()).get());
    MainServer->OpenNoBody();
  }
  void TearDown() override {
    MainServer->Done();
    ClientIdentity.IniFileName = FSavedIni;
    BootLogFolder.clear();
    TUpdaterParams::Free();
    InstallFixture::TearDown();
  }
  // The connection mode of the session to the server.
  virtual std::string TransportMode() const { return "HTTP"; }
  // Lines of the session's [SERVER] settings beside its mode.
  virtual std::string ClientIniExtra() const { return {}; }
  // The server's settings with the test resource list and the extra sections.
  static std::string Settings(const std::string& AExtra) {
    return "[update]\nclient_resource_description=@resources.xml\n" + AExtra;
  }
  // A reference file of the server.
  std::string PutRef(const std::string& rel, const std::string& content, time_t mtime = kRefTime) {
    return Put("server/reference/" + rel, content, mtime);
  }
  // An update run of the installation (AFolder when given) as the program
  // makes it: the run begun, then BeginUpdate, Update of the required
  // resources (ANames when given), EndUpdate also on failure; the progress
  // window of AProgress.
  void RunUpdate(TProgressSink AProgress = {}, const std::string& AFolder = {},
                 const std::vector<std::string>* ANames = nullptr) {
    TUpdateRunSettings settings = RunSettings(AFolder);
    settings.Progress = std::move(AProgress);
    TUpdateRun run(std::move(settings));
    run.Begin();
    TUpdateFromServer engine(run, TUpdaterParams::Instance().ResData, *MainServer);
    engine.BeginUpdate();
    try {
      engine.Update(ANames ? *ANames : engine.GetResourceNames());
    } catch (...) {
      engine.EndUpdate();
      throw;
    }
    engine.EndUpdate();
  }
  // A begun run of the installation with a server engine on it.
  struct TServerRun {
    TServerRun(TUpdateRunSettings ASettings, TNServer& ASession)
        : Run(std::move(ASettings)), Engine(Run, TUpdaterParams::Instance().ResData, ASession) {
      Run.Begin();
    }
    TUpdateRun Run;
    TUpdateFromServer Engine;
  };
  std::unique_ptr<TServerRun> ServerRun() const {
    return std::make_unique<TServerRun>(RunSettings(), *MainServer);
  }
  // The file names and offsets of the part requests in a server's log.
  static std::vector<std::string> Fetched(const testing_support::TAppServerProcess& server) {
    std::vector<std::string> parts;
    for (const auto& request : server.Log())
      if (request.count("action") && request.at("action") == "get_file")
        parts.push_back(request.at("file_name") + "@" + request.at("offset"));
    return parts;
  }
  mode_t Mode(const std::string& rel) {
    struct stat st {};
    stat((Sandbox.Root / rel).c_str(), &st);
    return st.st_mode & 07777;
  }

  static constexpr time_t kRefTime = 1700000102;  // an even second
  std::unique_ptr<testing_support::TAppServerRoot> World;

 private:
  std::string FSavedIni;
};

// The world over the transport of the test's parameter, for tests that run
// over both (testing_support::kTransportModes).
class TransportWorld : public ServerWorld, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string TransportMode() const override { return GetParam(); }
};

// A transport, the files fetched at once and the parts of a file asked for
// at once ("" for the defaults).
struct TFetchWay {
  std::string Mode;
  std::string FilesInFlight;
  std::string PartsInFlight;
};

// Every transport with one file and one part at a time (the protocol as
// written) and with the defaults; one part of each of the default number of
// files, and parts ahead of one file at a time.
inline const std::vector<TFetchWay> kFetchWays = {{"HTTP", "1", "1"}, {"CORBA", "1", "1"},
                                                  {"HTTP", "", ""},   {"CORBA", "", ""},
                                                  {"HTTP", "", "1"},  {"HTTP", "1", ""}};

// The name of a fetch way's test instance.
inline std::string FetchWayName(const ::testing::TestParamInfo<TFetchWay>& AInfo) {
  const auto shown = [](const std::string& AValue) { return AValue.empty() ? "default" : AValue; };
  return AInfo.param.Mode + "_" + shown(AInfo.param.FilesInFlight) + "_parts_" +
         shown(AInfo.param.PartsInFlight);
}

// The world over the transport and files in flight of the test's parameter.
class FetchWayWorld : public ServerWorld, public ::testing::WithParamInterface<TFetchWay> {
 protected:
  std::string TransportMode() const override { return GetParam().Mode; }
  std::string ClientIniExtra() const override {
    const TFetchWay& way = GetParam();
    return (way.FilesInFlight.empty() ? "" : "FilesInFlight=" + way.FilesInFlight + "\r\n") +
           (way.PartsInFlight.empty() ? "" : "PartsInFlight=" + way.PartsInFlight + "\r\n");
  }
  // True when each part is asked for once the one before it has arrived.
  bool OnePartAtATime() const { return GetParam().PartsInFlight == "1"; }
};

}  // namespace update_test
