// The engine that brings the installation into line with a shared folder
// holding a reference copy.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/ProgressWindow.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateUtils.h"
#include "install/UpdateJournal.h"

// Brings the installation into line with a shared folder holding a reference
// copy: new and changed files (size or time) are copied, files of the
// resources that the share no longer has are removed.
class TTransferProgress;

class TUpdateFromShare : public TUpdateEngine {
 public:
  // An engine of ARun for the share folder AUpdatePath, normalised
  // (NormalizePath); ARun and AResourceList as for the base.
  TUpdateFromShare(TUpdateRun& ARun, const std::string& AResourceList,
                   const std::string& AUpdatePath);
  // Compares over the masks of all required resources; nothing changes on
  // disk. False for an empty share path; fails as Update for a bad share.
  bool HasChanges() override;
  // Update (the engine base's) applies the comparison over the masks of the
  // named resources under one transaction, with the progress window of the
  // run; before the first file is moved aside, checks that the
  // installation's file system holds the files to stage (CheckFreeSpace).
  // Fails (after rolling back) with ENError for a missing share, a share
  // without "orblink.dll" or without files of the resources, a link of the
  // share that leads out of it, a name below a link of the installation, too
  // little free space (whole allocation units per file), a file to copy
  // whose name is a folder of the installation (before anything is moved
  // aside), a file that cannot be copied or moved aside (with the cause), or
  // a staged file that cannot be moved into place; other file-system
  // failures (listing, folders) with platform::Exception.
  using TUpdateEngine::Update;
  // "/UPDATESHAREPATH:<share>", quoted when the path needs it.
  std::string GetEngineParams() override;
  // The normalised share folder.
  const std::string& UpdatePath() const { return FUpdatePath; }

  // One file step: the relative name, what the comparison asks of the file
  // (actCopy: copy it from the share; actDelete: remove it), and what it
  // already knows (the local file's actual path when there is one, the
  // share file's size and time for a copy).
  struct TFileStep {
    std::string Name;
    TActionUpdate Action = actCopy;
    std::string LocalPath;
    int64_t Size = 0;
    double Time = 0;
  };

 protected:
  // The masks of the named resources.
  TUpdatePlan PrepareUpdate(const std::vector<std::string>& names) override;
  // Compares (the window's bar's range set to the files it finds) and
  // copies and removes what differs.
  void StageChanges(TUpdaterTransaction& ATransaction,
                    const std::shared_ptr<IProgressWindow>& AWindow) override;
  void EndUpdateWork() override;

 private:
  std::vector<TFileStep> Compare(const std::vector<std::string>& masks,
                                 const std::shared_ptr<IProgressWindow>& AWindow);
  int64_t Plan(const std::vector<TFileStep>& ASteps, TInstallPathResolver& AResolver,
               std::vector<std::string>& APlanned) const;
  bool StagedAlready(const TFileStep& file, const std::string& target, bool ASay = false) const;
  void ApplyFileStep(const TFileStep& file, TInstallPathResolver& resolver,
                     TTransferProgress& progress);
  std::string FUpdatePath;
  std::vector<std::string> FMasks;  // of the update in progress
  bool FIsUpdate = false;
  std::set<std::string> FStaged;  // the targets staged by this run
};
