// The lock of an installation folder: one update transaction or recovery at
// a time runs on an installation, whichever user, session or process starts
// it. The lock is a file of the installation folder itself (kLockFileName,
// UpdateJournal.h) held with an open-file-description lock (platform
// TFileLock), so it is the folder's whoever reaches it, and it ends with its
// holder, also a killed one: a lock file that a dead process left behind
// blocks nobody. A journal found while the lock is held here was left by a
// process that is gone.
#pragma once

#include <memory>
#include <string>

#include "errors/NError.h"

namespace platform {
class TFileLock;
}

// Another process holds the lock of the installation folder: another update
// or recovery of that installation runs. The message says so to the user.
class EInstallationBusy : public ENError {
 public:
  // The error for the folder (shown without a trailing "/").
  explicit EInstallationBusy(const std::string& AFolder);
};

// A hold of the lock of one installation folder. The first hold of a folder
// in this process takes the lock; further holds of the same folder (by any
// spelling of its path) join it, and the lock goes with the last of them.
// Main thread only.
class TInstallationLock {
 public:
  // Holds the lock of AFolder. A folder that does not exist (yet: a first
  // installation) holds nothing to protect and is not locked (Held false).
  // Fails, touching nothing in the folder but the lock file, with
  // EInstallationBusy when another process holds it; with ENError "Не
  // удалось заблокировать установку в папке <folder> для обновления: <file>:
  // <reason>" when the lock file cannot be made, opened or locked. Each
  // failure is written to the boot log first.
  explicit TInstallationLock(const std::string& AFolder);
  ~TInstallationLock();
  TInstallationLock(const TInstallationLock&) = delete;
  TInstallationLock& operator=(const TInstallationLock&) = delete;
  // True when the lock is held (the folder exists).
  bool Held() const { return static_cast<bool>(FLock); }

 private:
  std::shared_ptr<platform::TFileLock> FLock;
};
