// A world for the whole program: a private user (sandbox), an installation
// folder holding copies of updater.exe and the client stand-in DeskHost.exe
// with its connection settings file, and the reference application server
// over a reference installation. Tests start the real programs in it. The
// settings select the server over HTTP, or over CORBA through the bridge
// library, which the installation then holds beside the updater.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "support/AppServerRoot.h"
#include "support/DeskHostRecords.h"
#include "support/NetPeers.h"
#include "support/Sandbox.h"

namespace program_test {

namespace fs = std::filesystem;
using Items = std::vector<std::string>;

// The resource list the server hands out: the updater, the client with its
// packages and the libraries of its "lib" folder.
inline const char* kResources =
    R"(<RESOURCELIST CAPTION="Список ресурсов"><RESOURCE>)"
    R"(<RESOURCE NAME="UPDATER" CAPTION="Обновление" REQUIRED="1"><ITEM><ITEM PATH="UPDATER.EXE"/></ITEM></RESOURCE>)"
    R"(<RESOURCE NAME="CLIENT" CAPTION="Клиент" REQUIRED="1"><ITEM><ITEM PATH="DESKHOST.EXE"/>)"
    R"(<ITEM PATH="*.BPL"/><ITEM PATH="lib\*.so"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>)";

using testing_support::ReadArgRecords;
using testing_support::WaitFor;

class TProgramWorld {
 public:
  // AMode: the connection mode of the installation's settings ("HTTP" or "CORBA").
  explicit TProgramWorld(const std::string& AMode = "HTTP") {
    FSandbox.Set("CLIENTUPDATER_WAIT_STEP_MS", "20");
    FSandbox.Set("DESKHOST_ARGS_FILE", ArgsFile().string());
    FSandbox.Set("DESKHOST_EXIT_FILE", ExitFile().string());
    FSandbox.Set("DESKHOST_START_UPDATER", (Install / "updater.exe").string());
    // The programs run without a display: console windows, nothing blocks.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) FSandbox.Unset(name);
    fs::create_directories(Install / "lib");
    CopyProgram("updater.exe");
    CopyProgram("DeskHost.exe");
    Put(Install / "Core.bpl", "old core");
    Put(Install / "lib" / "gone.so", "a library the reference no longer has");
    Put(Install / "notes.txt", "outside every resource");
    Put(Server / "resources.xml", kResources);
    Put(Reference() / "Core.bpl", "new core, second edition");
    Put(Reference() / "Extra.bpl", std::string(250000, 'x'));  // three parts
    Put(Reference() / "lib" / "plugin.so", "#!/bin/sh\necho plugin\n");
    fs::copy_file(Install / "DeskHost.exe", Reference() / "DeskHost.exe");
    FServer = std::make_unique<testing_support::TAppServerRoot>(Server, ServerSettings(""), AMode);
    if (AMode == "HTTP") {
      ClientSettings(FServer->Server->Url());
    } else {
      CopyProgram("orblink.dll");
      Put(Install / "Vsk2Clnt.ini", FServer->ClientIniText());
    }
  }
  ~TProgramWorld() {
    for (pid_t pid : FStarted) kill(pid, SIGKILL);
    // Programs started detached end by themselves once the exit file exists.
    Put(ExitFile(), "");
  }

  // The server again, with an SSL endpoint of its own (certificates made for
  // the world), and the installation's settings selecting it over CORBA with
  // SSL and the certificate provider CertStore.CertificateProvider, whose
  // library certstore.dll lies in the installation, unregistered; its store
  // gives "nobody" a certificate of the server's authority.
  void ServeCorbaOverSsl() {
    FPki = std::make_unique<testing_support::TTestPki>(FSandbox.Root);
    FServer = std::make_unique<testing_support::TAppServerRoot>(
        Server, ServerSettings(""), "CORBA",
        std::vector<std::string>{"--corba-ssl-port", "0", "--corba-cert", FPki->File("server.pem"),
                                 "--corba-key", FPki->File("server.key"), "--corba-client-ca",
                                 FPki->File("ca.pem")});
    const fs::path store = FSandbox.Root / "certstore";
    fs::create_directories(store);
    FSandbox.Set("CERTSTORE_DIR", store.string());
    fs::copy_file(FPki->File("client.pem"), store / "nobody.pem");
    fs::copy_file(FPki->File("client.key"), store / "nobody.key");
    fs::copy_file(FPki->File("ca.pem"), store / "ca.pem");
    CopyProgram("certstore.dll");
    Put(Install / "Vsk2Clnt.ini",
        "[SERVER]\r\nServerMode=CORBA\r\n[CORBA]\r\nServer=127.0.0.1:" +
            std::to_string(FServer->Server->EndpointPort("corbassl")) +
            "\r\nUseSSL=TRUE\r\nSSLProvider=CertStore.CertificateProvider\r\n");
  }

  // The connection settings file of the installation, for the server's URL.
  void ClientSettings(const std::string& url) {
    Put(Install / "Vsk2Clnt.ini", "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + url + "\n");
  }
  // The server's settings with the resource list and the extra lines.
  static std::string ServerSettings(const std::string& extra) {
    return "[update]\nclient_resource_description=@resources.xml\n" + extra;
  }
  void ServerFaults(const std::string& faults) {
    FServer->Settings(ServerSettings("") + "[faults]\n" + faults + "\n");
  }
  fs::path Reference() const { return Server / "reference"; }

  static void Put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  }
  static std::string Read(const fs::path& path) { return testing_support::ReadFile(path); }

  // Starts the program detached (as the client starts the updater); the
  // process is killed at the end if it is still there.
  pid_t Spawn(const fs::path& program, const Items& args) {
    const pid_t pid = platform::StartDetached(program.string(), platform::JoinParamsText(args));
    if (pid > 0) FStarted.push_back(pid);
    return pid;
  }
  // Runs updater.exe of the installation and waits for its exit code; its
  // standard output and error are kept in StdOut and StdErr.
  int RunUpdater(const Items& args) {
    const fs::path out = FSandbox.Root / "stdout.txt", err = FSandbox.Root / "stderr.txt";
    std::string command = "'" + (Install / "updater.exe").string() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    StdOut = Read(out);
    StdErr = Read(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path ArgsFile() const { return FSandbox.Root / "client-args"; }
  fs::path ExitFile() const { return FSandbox.Root / "exit"; }
  fs::path BootLog() const {
    return FSandbox.Root / "data" / "ClientUpdater" / "ClientLog" / "VskBoot.log";
  }
  std::string Log() const { return Read(BootLog()); }
  bool UpdaterRuns() const { return platform::TNamedMutex::Exists("NRV Soft Mutex: updater"); }
  // Waits until the updater has written its last line and let its lock go.
  bool WaitForUpdaterEnd(int ms = 60000) {
    return WaitFor(
        [&] { return Log().find("Connection close: ok") != std::string::npos && !UpdaterRuns(); },
        ms);
  }

  // Whether every reference file is in the installation with the same content.
  bool InstallationEqualsReference() const {
    for (const auto& entry : fs::recursive_directory_iterator(Reference())) {
      if (!entry.is_regular_file()) continue;
      const fs::path local = Install / fs::relative(entry.path(), Reference());
      if (!fs::exists(local) || Read(local) != Read(entry.path())) return false;
    }
    return true;
  }
  static bool Executable(const fs::path& path) { return access(path.c_str(), X_OK) == 0; }

  testing_support::TSandbox FSandbox;
  fs::path Install = FSandbox.Root / "inst";
  fs::path Server = FSandbox.Root / "server";
  std::unique_ptr<testing_support::TAppServerRoot> FServer;
  std::unique_ptr<testing_support::TTestPki> FPki;  // with ServeCorbaOverSsl
  std::string StdOut, StdErr;

 private:
  void CopyProgram(const std::string& name) {
    fs::copy_file(fs::path(BIN_DIR) / name, Install / name);
  }
  std::vector<pid_t> FStarted;
};

}  // namespace program_test
