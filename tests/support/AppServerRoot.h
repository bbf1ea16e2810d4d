// A folder of the reference application server for one test: its settings
// file (appserver.ini), its reference installation and its data files, and
// the server started on it. Tests rewrite the settings between runs; the
// server reads them again when they change.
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
  // starts the server on it.
  TAppServerRoot(const std::filesystem::path& ARoot, const std::string& ASettings) : Root(ARoot) {
    std::filesystem::create_directories(Root / "reference");
    std::filesystem::create_directories(Root / "data");
    Settings(ASettings);
    Server = std::make_unique<TAppServerProcess>(std::vector<std::string>{"--root", Root.string()});
  }
  // Replaces the settings file.
  void Settings(const std::string& AText) {
    std::ofstream(Root / "appserver.ini", std::ios::binary | std::ios::trunc) << AText;
  }
  // A connection settings document that selects this server over HTTP.
  std::unique_ptr<platform::TMemIniFile> ClientIni(const std::string& AExtra = {}) const {
    auto ini = std::make_unique<platform::TMemIniFile>();
    ini->SetText("[SERVER]\nServerMode=HTTP\n" + AExtra + "\n[HTTP]\nURL=" + Server->Url() + "\n");
    return ini;
  }

  std::filesystem::path Root;
  std::unique_ptr<TAppServerProcess> Server;
};

}  // namespace testing_support
