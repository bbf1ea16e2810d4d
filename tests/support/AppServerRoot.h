// A folder of the reference application server for one test: its settings
// file (appserver.ini), its reference installation and its data files, and
// the server started on it. Tests rewrite the settings between runs; the
// server reads them again when they change. Clients reach it over the
// transport of the mode it was made for.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/IniFile.h"
#include "support/AppServerProcess.h"

namespace testing_support {

class TAppServerRoot {
 public:
  // Creates ARoot with "reference" and "data" and the settings text, and
  // starts the server on it, with its CORBA endpoint unless AMode is "HTTP",
  // and the extra arguments (an SSL endpoint, say).
  TAppServerRoot(const std::filesystem::path& ARoot, const std::string& ASettings,
                 const std::string& AMode = "HTTP", const std::vector<std::string>& AExtra = {})
      : Root(ARoot), Mode(AMode) {
    std::filesystem::create_directories(Root / "reference");
    std::filesystem::create_directories(Root / "data");
    Settings(ASettings);
    std::vector<std::string> args{"--root", Root.string()};
    for (const std::string& arg : TransportArgs(Mode)) args.push_back(arg);
    for (const std::string& arg : AExtra) args.push_back(arg);
    Server = std::make_unique<TAppServerProcess>(args);
  }
  // Replaces the settings file.
  void Settings(const std::string& AText) {
    std::ofstream(Root / "appserver.ini", std::ios::binary | std::ios::trunc) << AText;
  }
  // A connection settings document that selects this server over the
  // world's transport; AExtra adds lines to [SERVER].
  std::unique_ptr<platform::TMemIniFile> ClientIni(const std::string& AExtra = {}) const {
    auto ini = std::make_unique<platform::TMemIniFile>();
    ini->SetText(ClientIniText(AExtra));
    return ini;
  }
  // The text of ClientIni.
  std::string ClientIniText(const std::string& AExtra = {}) const {
    return Server->ClientIniText(Mode, AExtra);
  }

  std::filesystem::path Root;
  std::string Mode;
  std::unique_ptr<TAppServerProcess> Server;
};

}  // namespace testing_support
