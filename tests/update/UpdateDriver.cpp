// A test program that runs one engine's update of an installation folder the
// way the update run does (engine, BeginUpdate, the required resources less
// "UPDATER", Update, EndUpdate), or only the recovery the program's start
// does. The crash campaign starts it and kills it.
//   update_driver recover <installation>
//   update_driver update <engine> <installation> <source>
//   update_driver start-updater [own switches...]
// The last starts the updater of its own folder the way another program of
// the installation does (StartUpdater: interactive when
// UPDATE_DRIVER_INTERACTIVE is 1, with UPDATE_DRIVER_ENGINE_PARAMS) and
// prints "started".
// Engines: "share" (source: the shared folder) and "server" (source: the
// application server's address, or a connection settings file with
// ServerMode=HTTP and its URL: the session is made as the program makes it,
// logged in as "nobody", and the update parameters are loaded from the
// server; UPDATE_DRIVER_FILES_IN_FLIGHT sets the files fetched at once of
// the address form). The resource list comes from UPDATE_DRIVER_RESOURCES unless the
// server sends one. With CLIENTUPDATER_CRASH_AT=N the process kills
// itself with SIGKILL just before its Nth file operation that changes the
// installation (creating, writing, moving, linking, removing, changing modes
// or times, making folders, flushing); with CLIENTUPDATER_STOP_AT=N it prints
// "stopped" and stops itself (SIGSTOP) there instead, holding what it holds
// until it is continued or killed; with CLIENTUPDATER_STOP_WRITING=<end of a
// path> it stops so just before its first write into a file whose path ends
// so (made, nothing written yet). The updater program knows no such
// setting. Prints "ready" before it touches the installation and
// "operations <n>" (those operations counted) at the end. Exit status: 0 done,
// 1 the update failed, 2 wrong use.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/BootLog.h"
#include "common/VarsInit.h"
#include "install/ClientUpdateClasses.Share.h"
#include "install/UpdateJournal.h"
#include "install/UpdateRecovery.h"
#include "install/UpdateRun.h"
#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "platform/IniFile.h"
#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.Server.h"
#include "update/ClientUpdateClasses.ServerParams.h"
#include "update/ClientUpdateClasses.StartUpdater.h"
#include "update/Updater_Params.h"

namespace {

using platform::TFileOp;

long Operations = 0;

bool ChangesFiles(TFileOp op) {
  switch (op) {
    case TFileOp::Stat:
    case TFileOp::ListDir:
    case TFileOp::Open:
    case TFileOp::Read:
    case TFileOp::StatFs:
      return false;
    default:
      return true;
  }
}

// Counts the operations that change the installation; kills or stops the
// process at the chosen one.
void WatchOperations(const std::string& installation) {
  const char* value = std::getenv("CLIENTUPDATER_CRASH_AT");
  const long crashAt = value ? std::atol(value) : 0;
  const char* stop = std::getenv("CLIENTUPDATER_STOP_AT");
  const long stopAt = stop ? std::atol(stop) : 0;
  const char* writing = std::getenv("CLIENTUPDATER_STOP_WRITING");
  const std::string stopWriting = writing ? writing : "";
  platform::SetFileFaultHook([installation, crashAt, stopAt, stopWriting, stopped = false](
                                 TFileOp op, const std::string& path) mutable {
    if (!ChangesFiles(op) || (path != installation && !path.starts_with(installation + "/")))
      return 0;
    if (++Operations == crashAt) kill(getpid(), SIGKILL);
    const bool writes = op == TFileOp::Write && !stopWriting.empty() && path.ends_with(stopWriting);
    if (Operations == stopAt || (writes && !stopped)) {
      stopped = true;
      std::printf("stopped\n");
      std::fflush(stdout);
      raise(SIGSTOP);
    }
    return 0;
  });
}

// Opens the session of the server engine as the program's start does: the
// connection settings (a file, as the client's settings file, or a bare
// address made into HTTP settings), the anonymous login, the update
// parameters.
void OpenServerSession(const std::string& source) {
  if (source.starts_with("http://") || source.starts_with("https://")) {
    platform::TMemIniFile ini;
    const char* width = std::getenv("UPDATE_DRIVER_FILES_IN_FLIGHT");
    const char* parts = std::getenv("UPDATE_DRIVER_PARTS_IN_FLIGHT");
    ini.SetText("[SERVER]\nServerMode=HTTP\n" +
                (width ? "FilesInFlight=" + std::string(width) + "\n" : std::string()) +
                (parts ? "PartsInFlight=" + std::string(parts) + "\n" : std::string()) +
                "[HTTP]\nURL=" + source + "\n");
    MainServer->Init(&ini);
  } else {
    ClientIdentity.IniFileName = source;
    MainServer->Init(nullptr);
  }
  MainServer->OpenNoBody();
  LoadParamsFromServer(*MainServer);
}

// The engines the campaign can drive, on the run.
std::shared_ptr<IUpdateEngine> MakeEngine(const std::string& kind, TUpdateRun& run,
                                          const std::string& source) {
  const std::string& resources = TUpdaterParams::Instance().ResData;
  if (kind == "share") return std::make_shared<TUpdateFromShare>(run, resources, source);
  if (kind == "server") return std::make_shared<TUpdateFromServer>(run, resources, *MainServer);
  return nullptr;
}

int Run(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "start-updater") {
    TUpdaterParams::Init();
    const char* interactive = std::getenv("UPDATE_DRIVER_INTERACTIVE");
    const char* engineParams = std::getenv("UPDATE_DRIVER_ENGINE_PARAMS");
    StartUpdater(interactive && std::string(interactive) == "1", engineParams ? engineParams : "");
    std::printf("started\n");
    std::fflush(stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "recover") {
    std::printf("ready\n");
    std::fflush(stdout);
    WatchOperations(args[1]);
    RecoverInstallation(args[1]);
    return 0;
  }
  if (args.size() != 4 || args[0] != "update" || (args[1] != "share" && args[1] != "server"))
    return 2;
  TUpdaterParams::Init();
  if (const char* resources = std::getenv("UPDATE_DRIVER_RESOURCES"))
    TUpdaterParams::Instance().ResData = resources;
  if (args[1] == "server") OpenServerSession(args[3]);
  std::printf("ready\n");
  std::fflush(stdout);
  WatchOperations(args[2]);
  TUpdateRunSettings settings;
  settings.Installation = args[2];
  settings.Wait = TWaitPolicy::FromEnvironment();
  TUpdateRun run(std::move(settings));
  run.Begin();
  std::shared_ptr<IUpdateEngine> engine = MakeEngine(args[1], run, args[3]);
  engine->BeginUpdate();
  std::vector<std::string> names = engine->GetResourceNames();
  for (auto it = names.begin(); it != names.end(); ++it)
    if (*it == "UPDATER") {
      names.erase(it);
      break;
    }
  try {
    engine->Update(names);
  } catch (...) {
    engine->EndUpdate();
    throw;
  }
  engine->EndUpdate();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InitBootLogFolder();
  int status;
  try {
    status = Run(std::vector<std::string>(argv + 1, argv + argc));
    if (status == 2) std::fprintf(stderr, "usage: see the head of UpdateDriver.cpp\n");
  } catch (const platform::Exception& e) {
    std::printf("error: %s\n", e.Message.c_str());
    status = 1;
  }
  platform::SetFileFaultHook({});
  MainServer->Done();  // logs out quietly when a session is open
  TUpdaterParams::Free();
  std::printf("operations %ld\n", Operations);
  return status;
}
