#include "install/InstallationLock.h"

#include <utility>
#include <vector>

#include "common/BootLog.h"
#include "install/UpdateJournal.h"
#include "platform/Exceptions.h"
#include "platform/FileLock.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"

namespace {

// The folder as the user reads it: without trailing separators.
std::string Shown(const std::string& folder) { return platform::WithoutTrailingSlashes(folder); }

// A lock this process holds: the folder as it was named and its file
// (device, inode). A second lock of the same file would conflict with the
// first, so every spelling of one folder shares one; the name spares asking
// for the folder's status again.
struct THeld {
  std::string Folder;
  dev_t Device;
  ino_t Inode;
  std::weak_ptr<platform::TFileLock> Lock;
};
std::vector<THeld>& HeldLocks() {
  static std::vector<THeld> held;
  return held;
}

std::shared_ptr<platform::TFileLock> Find(const std::string& folder) {
  for (const THeld& held : HeldLocks())
    if (held.Folder == folder) return held.Lock.lock();
  return nullptr;
}

std::shared_ptr<platform::TFileLock> Find(const platform::TFileStatus& folder) {
  for (const THeld& held : HeldLocks())
    if (held.Device == folder.Device && held.Inode == folder.Inode) return held.Lock.lock();
  return nullptr;
}

}  // namespace

EInstallationBusy::EInstallationBusy(const std::string& AFolder)
    : ENError("Установку в папке " + Shown(AFolder) +
                  " сейчас обновляет другой экземпляр программы обновления. Дождитесь окончания "
                  "того обновления и повторите попытку.",
              kNoErrorCode) {}

TInstallationLock::TInstallationLock(const std::string& AFolder) {
  const std::string name = Shown(AFolder);
  FLock = Find(name);
  if (FLock) return;
  const platform::TFileStatus folder = platform::GetFileStatus(name);
  if (!folder.IsDirectory) return;  // nothing there to lock
  FLock = Find(folder);
  if (!FLock) {
    const std::string path = name + "/" + kLockFileName;
    try {
      FLock = platform::TFileLock::TryTake(path);
    } catch (const platform::EOSError& e) {
      BootLog(e.Message);
      RaiseLoggedError("Не удалось заблокировать установку в папке " + name + " для обновления: " +
                       path + ": " + platform::MakeOSError("", e.ErrorCode).Message);
    }
    if (!FLock) {
      BootLog("The installation lock " + path + " is held by another process");
      const EInstallationBusy error(AFolder);
      BootLogError(error);
      throw error;
    }
  }
  HeldLocks().push_back({name, folder.Device, folder.Inode, FLock});
}

TInstallationLock::~TInstallationLock() {
  // The last hold lets the lock go; the entries of locks gone go too.
  FLock.reset();
  std::vector<THeld>& held = HeldLocks();
  std::erase_if(held, [](const THeld& h) { return h.Lock.expired(); });
}
