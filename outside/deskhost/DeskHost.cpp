// DeskHost.exe: a stand-in for the main client program.
//
// While it runs it holds the client instance mutex ("NRV Soft Mutex:
// ClientUpdater_" and its "/PREFIX" value). It is driven by the environment:
//   DESKHOST_ARGS_FILE      appends a record of its arguments to this file:
//                           "ARGS <count>\n", then per argument "<length>\n<bytes>\n"
//   DESKHOST_EXIT_FILE      ends once this file exists, or once the folder that
//                           would hold it is gone (the world it was started in
//                           has been cleared away); else runs until SIGTERM or
//                           SIGINT
//   DESKHOST_START_UPDATER  unless started with "/AFTERUPDATE", starts this
//                           updater as the client does before an update: its
//                           own arguments, "/ROOTPROCESS:<pid>", "/UPDATEMODE"
//                           and "/UPDATEKIND:<DESKHOST_UPDATE_KIND or 0>"
// With "/REGSERVER", "/UNREGSERVER" or "/OPEN" it works with plug-ins instead
// (DeskHostPlugins.h).
// SIGTERM and SIGINT end it in order in every mode (a second one at once).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "outside/deskhost/DeskHostPlugins.h"
#include "platform/CommandLine.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnSignal(int) { stopRequested = 1; }

// The first SIGTERM or SIGINT asks for an orderly end; the handler is then
// gone, so that a second one ends the program at once.
void HandleStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

void RecordArguments(const std::string& file, const std::vector<std::string>& args) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << "ARGS " << args.size() << "\n";
  for (const std::string& a : args) out << a.size() << "\n" << a << "\n";
}

void StartUpdater(const std::string& updater, const std::vector<std::string>& ownArgs) {
  std::vector<std::string> args = ownArgs;
  args.push_back("/ROOTPROCESS:" + std::to_string(getpid()));
  args.push_back("/UPDATEMODE");
  std::string kind = Env("DESKHOST_UPDATE_KIND");
  args.push_back("/UPDATEKIND:" + (kind.empty() ? std::string("0") : kind));
  if (platform::StartDetached(updater, platform::JoinParamsText(args)) < 0)
    std::perror("DeskHost.exe: cannot start the updater");
}

}  // namespace

int main(int argc, char** argv) {
  HandleStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  TParamList params(args);
  if (params.HasParam("/REGSERVER") || params.HasParam("/UNREGSERVER"))
    return RunRegisterMode(params);

  auto mutex = platform::TNamedMutex::TryCreate(
      MakeInstanceName("ClientUpdater", params.ParamValue("/PREFIX", "")));
  if (!mutex) std::fprintf(stderr, "DeskHost.exe: another client instance runs\n");
  if (params.HasParam("/OPEN")) return RunOpenMode(argc, argv, params, stopRequested);

  std::string argsFile = Env("DESKHOST_ARGS_FILE");
  if (!argsFile.empty()) RecordArguments(argsFile, args);

  std::string updater = Env("DESKHOST_START_UPDATER");
  if (!updater.empty() && !params.HasParam("/AFTERUPDATE")) StartUpdater(updater, args);

  const std::string exitFile = Env("DESKHOST_EXIT_FILE");
  while (!stopRequested && !ExitFileSays(exitFile)) usleep(20 * 1000);
  return 0;
}
