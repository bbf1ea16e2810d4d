#include "common/BootLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/CodePage.h"
#include "platform/Folders.h"
#include "platform/Presenter.h"
#include "common/VarsInit.h"

std::string BootLogFolder;
std::string ApplicationTitle;

namespace {

std::string Timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &local);
  return buffer;
}

bool WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string BootLogFileName() {
  const std::string& suffix = ClientIdentity.LogSuffix;
  return BootLogFolder + (suffix.empty() ? "VskBoot.log" : "VskBoot_" + suffix + ".log");
}

void BootLog(const std::string& text, bool truncate) {
  try {
    if (BootLogFolder.empty()) return;  // no folder yet: nowhere to write
    std::string line = platform::Utf8ToAnsi(Timestamp() + " " + text) + "\r\n";
    // Appending creates a missing file; an existing one is never emptied
    // unless the caller asks for it.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    int fd = open(BootLogFileName().c_str(), flags, 0644);
    if (fd < 0) return;
    // One write per line, so that lines of several processes do not mix.
    WriteAll(fd, line);
    close(fd);
  } catch (...) {
    // The log never fails its caller: the line is lost, nothing else happens.
  }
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
