#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"

namespace platform {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_dir;
  throw EOSError("The user's home folder is unknown", ENOENT);
}

std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
  // A relative value counts as unset, otherwise the folder would move with the current directory.
  const char* value = std::getenv(variable);
  std::string folder =
      (value && *value == '/') ? std::string(value) : HomeFolder() + "/" + fallbackUnderHome;
  if (!ForceDirectories(folder)) RaiseLastOSError("Cannot create folder " + folder);
  return folder;
}

bool IsPrivateFolderOfUser(const std::string& path) {
  struct stat st;
  // lstat judges the name itself, so a symbolic link fails even when it leads to a suitable
  // folder. Mode 0700 passes; 0750 fails because 0750 & 077 leaves 050.
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool ForceDirectories(const std::string& path) {
  if (path.empty()) return false;
  try {
    CreateDirectories(path);
    return true;
  } catch (const EOSError& e) {
    errno = e.ErrorCode;  // for the caller's RaiseLastOSError
    return false;
  }
}

std::string UserAppDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::string UserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string SystemTempFolder() {
  const char* value = std::getenv("TMPDIR");
  return WithoutTrailingSlashes((value && *value) ? value : "/tmp");
}

std::string UserRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && *runtime == '/' && std::filesystem::is_directory(runtime, ec)) return runtime;
  std::string folder = SystemTempFolder() + "/clientupdater-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    RaiseLastOSError("Cannot create folder " + folder);
  // Someone else may have made the folder first: use it only when it is ours.
  if (!IsPrivateFolderOfUser(folder))
    throw EOSError("Folder " + folder + " is not a private folder of this user", EACCES);
  return folder;
}

std::string MakePrivateTempFolder(const std::string& prefix) {
  std::string pattern = SystemTempFolder() + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) RaiseLastOSError("Cannot create a temporary folder");
  return buffer.data();
}

std::string ExePath() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw MakeOSError("Cannot read the program's path", ec.value());
  return path.string();
}

std::string ExeFolder() { return std::filesystem::path(ExePath()).parent_path().string(); }

}  // namespace platform
