#include "install/UpdateRun.h"

#include "install/ClientUpdateUtils.h"
#include "install/InstallationLock.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"

TUpdateRun::TUpdateRun(TUpdateRunSettings ASettings)
    : FSettings(std::move(ASettings)),
      FInstallation(FSettings.Installation.empty() ? platform::ExeFolder()
                                                   : FSettings.Installation) {
  if (FInstallation.back() != '/') FInstallation += '/';
}

TUpdateRun::~TUpdateRun() = default;

TRecovery TUpdateRun::Begin() {
  if (FBegun)
    throw platform::Exception("The update run of " + FInstallation + " has begun already");
  auto lock = std::make_unique<TInstallationLock>(FInstallation);
  const TRecovery outcome = RecoverInstallation(FInstallation);
  FLock = std::move(lock);
  FBegun = true;
  return outcome;
}

void TUpdateRun::CheckBegun() const {
  if (!FBegun)
    throw platform::Exception("The update run of " + FInstallation +
                              " has not begun: its installation is neither locked nor recovered");
}

void TUpdateRun::HoldLock() {
  if (FLock && FLock->Held()) return;
  FLock = std::make_unique<TInstallationLock>(FInstallation);
  if (FLock->Held()) return;
  // A first installation: its folder is made as the run makes its folders
  // (shared as the folder it is made in), so that the run holds its lock
  // from the start.
  platform::CreateFoldersBeneath(FInstallation, "", 0755);
  FLock = std::make_unique<TInstallationLock>(FInstallation);
}
