#include "common/BootLog.h"

#include <ctime>
#include <mutex>

#include "common/VarsInit.h"
#include "platform/CodePage.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/Presenter.h"

std::string BootLogFolder;
std::string ApplicationTitle;

namespace {

std::mutex lastLock;
std::string lastText;

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &local);
  return buffer;
}

}  // namespace

std::string BootLogFileName() {
  const std::string& suffix = ClientIdentity.LogSuffix;
  return BootLogFolder + (suffix.empty() ? "VskBoot.log" : "VskBoot_" + suffix + ".log");
}

void BootLog(const std::string& text, bool truncate) {
  try {
    {
      std::lock_guard<std::mutex> guard(lastLock);
      lastText = text;
    }
    if (BootLogFolder.empty()) return;  // no folder yet: nowhere to write
    // A local file for the readers of this machine: in the locale's character
    // set, which may be UTF-8, whatever code page the workstations use.
    std::string line = platform::Utf8ToLocale(Timestamp() + " " + text) + "\r\n";
    // Appending creates a missing file; an existing one is never emptied
    // unless the caller asks for it. One write per line, so that lines of
    // several processes do not mix. A failure loses the line.
    platform::AppendToFile(BootLogFileName(), line, truncate);
  } catch (...) {
    // The log never fails its caller: the line is lost, nothing else happens.
  }
}

bool BootLogJustWrote(const std::string& text) {
  std::lock_guard<std::mutex> guard(lastLock);
  return lastText == text;
}

std::string GetUserDataFolder() {
  return platform::UserAppDataFolder() + "/" + ClientIdentity.AppFolderName + "/";
}

void InitBootLogFolder() {
  BootLogFolder = GetUserDataFolder() + "ClientLog/";
  platform::ForceDirectories(BootLogFolder);
}

int ShowAppMessage(const std::string& text, unsigned flags) {
  return platform::Presenter().MessageBox(text, ApplicationTitle, flags);
}
