#include "install/ClientUpdateClasses.Share.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/NStringUtils.h"
#include "common/ProgressWindow.h"
#include "common/TransferProgress.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Transaction.h"
#include "install/UpdateRun.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"

namespace {

// The installation's path of a file step. A local file of the resources is
// known by its actual path. Any spelling variant of a new file would match
// the same masks and so be known too: for a new file only the folders need
// matching.
std::string TargetOf(const TUpdateFromShare::TFileStep& file, TInstallPathResolver& resolver) {
  return file.LocalPath.empty() ? resolver.Resolve(file.Name, false) : file.LocalPath;
}

// Why a file operation failed, for the user: the disk that is full, or the
// system's own words.
std::string CauseOf(const platform::EOSError& AError, const std::string& AFolder) {
  if (AError.ErrorCode == ENOSPC || AError.ErrorCode == EDQUOT) {
    return "недостаточно места на диске в папке " + platform::WithoutTrailingSlashes(AFolder);
  }
  return platform::MakeOSError("", AError.ErrorCode).Message;
}

}  // namespace

TUpdateFromShare::TUpdateFromShare(TUpdateRun& ARun, const std::string& AResourceList,
                                   const std::string& AUpdatePath)
    : TUpdateEngine(ARun, AResourceList), FUpdatePath(NormalizePath(AUpdatePath)) {}

std::string TUpdateFromShare::GetEngineParams() {
  return TParamList({"/UPDATESHAREPATH:" + FUpdatePath}).ParamsText();
}

// Lists both trees with the masks (each folder once) and returns the files to
// copy (new, or different in size or time), then the local files the share
// does not have. No content is read.
std::vector<TUpdateFromShare::TFileStep> TUpdateFromShare::Compare(
    const std::vector<std::string>& masks, const std::shared_ptr<IProgressWindow>& AWindow) {
  if (FUpdatePath.empty()) return {};
  FIsUpdate = false;
  if (!platform::DirectoryExists(FUpdatePath))
    RaiseLoggedError("Указанный путь: " + FUpdatePath + " не доступен. ");
  const std::string missingFiles = "Папка: " + FUpdatePath + " не содержит необходимых файлов.";
  if (!platform::FileExists(ResolveInstallPath(FUpdatePath, "orblink.dll")))
    RaiseLoggedError(missingFiles);
  TFilesList share, local;
  // The share's links that stay inside it are its own (a folder shared by
  // two places of the tree, say); one that leads out would bring in what
  // this machine holds there, and leaving it out would remove the files it
  // stands for.
  try {
    if (!share.BuildFileList(masks, FUpdatePath, true)) RaiseLoggedError(missingFiles);
  } catch (const ELinkLeadsOut& e) {
    BootLog(e.Message);
    RaiseLoggedError("Папка: " + FUpdatePath + " содержит ссылку " + e.Key +
                     ", ведущую за её пределы");
  }
  local.BuildFileList(masks, FExePath);
  // Both lists are sorted by their folded keys: one merge pairs each share
  // entry with the first local entry of the same key not taken yet.
  std::vector<std::string> localKeys(local.Count());
  for (int i = 0; i < local.Count(); ++i) localKeys[i] = platform::FoldCase(local.Strings(i));
  std::vector<bool> taken(local.Count(), false);
  std::vector<TFileStep> steps;
  size_t next = 0;
  for (int i = 0; i < share.Count(); ++i) {
    const TFileInfo& source = *share.GetData(i);
    const std::string key = platform::FoldCase(share.Strings(i));
    while (next < localKeys.size() && localKeys[next] < key) ++next;
    size_t found = next;
    while (found < localKeys.size() && localKeys[found] == key && taken[found]) ++found;
    TFileStep file{share.Strings(i), actCopy, {}, source.Size(), source.FileTime()};
    bool differs = true;
    if (found < localKeys.size() && localKeys[found] == key) {
      const TFileInfo& target = *local.GetData(static_cast<int>(found));
      differs = source.Size() != target.Size() || source.FileTime() != target.FileTime();
      file.LocalPath = target.FullPath();
      taken[found] = true;
    }
    if (differs) steps.push_back(std::move(file));
  }
  for (int i = 0; i < local.Count(); ++i)
    if (!taken[i])
      steps.push_back({local.Strings(i), actDelete, local.GetData(i)->FullPath(), 0, 0});
  if (AWindow) AWindow->SetMax(static_cast<int>(steps.size()));
  FIsUpdate = !steps.empty();
  return steps;
}

bool TUpdateFromShare::HasChanges() {
  FRun.CheckBegun();
  Compare(GetResourceMasks(FResNames), nullptr);
  return FIsUpdate;
}

// The masks only: the share is compared once the transaction holds the
// installation, and the window shows from the start.
TUpdateEngine::TUpdatePlan TUpdateFromShare::PrepareUpdate(const std::vector<std::string>& names) {
  FStaged.clear();
  FMasks = GetResourceMasks(names);
  return {};
}

void TUpdateFromShare::StageChanges(TUpdaterTransaction& ATransaction,
                                    const std::shared_ptr<IProgressWindow>& AWindow) {
  TInstallPathResolver resolver(FExePath);
  const std::vector<TFileStep> steps = Compare(FMasks, AWindow);
  // Every file the run will move aside is journaled at once, with one
  // flush, instead of one flush per file.
  std::vector<std::string> planned;
  const int64_t bytes = Plan(steps, resolver, planned);
  FFigures.Begun = !steps.empty();
  // The journal of a first installation needs its folder.
  if (!planned.empty() && !platform::DirectoryExists(FExePath))
    platform::CreateFoldersBeneath(FExePath, "", 0755);
  ATransaction.PlanChanges(planned);
  TTransferProgress progress(AWindow, static_cast<int>(steps.size()), bytes, "скопирован");
  for (const TFileStep& file : steps) ApplyFileStep(file, resolver, progress);
}

void TUpdateFromShare::EndUpdateWork() { FMasks.clear(); }

// Checks the steps before anything is moved aside: no file to copy may have
// a folder in its place, and the files to stage must fit on the disk (the
// files moved aside stay until the commit). Each file takes whole
// allocation units; each folder that gets staged files may need one unit
// more for its entries, and the entries and journal records of all staged
// names take their bytes. Adds the files to move aside and the unfinished
// files to copy into to APlanned; returns the bytes to copy. Fails with
// ENError (logged).
int64_t TUpdateFromShare::Plan(const std::vector<TFileStep>& ASteps,
                               TInstallPathResolver& AResolver,
                               std::vector<std::string>& APlanned) const {
  const int64_t unit = AllocationUnit(FExePath);
  int64_t bytes = 0, need = 0, names = 0;
  std::set<std::string> copied;  // a file that two masks list is copied once
  std::set<std::string> folders;
  for (const TFileStep& file : ASteps) {
    if (!file.LocalPath.empty()) APlanned.push_back(file.LocalPath + kDelSuffix);
    names += static_cast<int64_t>(file.Name.size()) + 64;
    if (file.Action != actCopy) continue;
    const std::string target = TargetOf(file, AResolver);
    // A folder in the file's place would make the commit fail after the
    // copy: refused before anything is moved aside.
    if (platform::GetLinkStatus(target).IsDirectory)
      RaiseLoggedError("Не удалось обновить файл: " + file.Name +
                       " (на его месте в установке папка)");
    if (StagedAlready(file, target) || !copied.insert(target).second) continue;
    APlanned.push_back(target + kPartSuffix);
    bytes += file.Size;
    need += WholeUnits(file.Size, unit);
    folders.insert(target.substr(0, target.rfind('/')));
  }
  need += unit * static_cast<int64_t>(folders.size()) + WholeUnits(names, unit);
  if (!copied.empty()) CheckFreeSpace(FExePath, need, "обновлению");
  return bytes;
}

// A ".~new" equal to the source (left by a rolled-back or interrupted run;
// a staged file gets that name only once it is whole on the disk) is taken
// as it is; it is still recorded, or the commit would leave the old file in
// place. Equal means same size and same time, for empty files too, so that
// the target always ends with the share's time. The commit reads it (to
// flush it): one this user cannot read (another user's, private to them) is
// not reusable, which ASay logs.
bool TUpdateFromShare::StagedAlready(const TFileStep& file, const std::string& target,
                                     bool ASay) const {
  // A link in its place is no staged file: never taken (nor followed).
  const std::string staged = target + kNewSuffix;
  const platform::TFileStatus have = platform::GetLinkStatus(staged);
  if (!have.IsRegular || have.Size != file.Size || platform::FromFileTime(have.MTime) != file.Time)
    return false;
  try {
    platform::TFileReader reader(staged, false);
    return true;
  } catch (const platform::EOSError& e) {
    if (ASay) BootLog("The staged file " + staged + " is not reusable: " + e.Message);
    return false;
  }
}

void TUpdateFromShare::ApplyFileStep(const TFileStep& file, TInstallPathResolver& resolver,
                                     TTransferProgress& progress) {
  // The window's status line and bar follow the progress (TTransferProgress).
  BootLog((file.Action == actCopy ? "Копируется файл: " : "Удаляется файл: ") + file.Name);
  const std::string target = TargetOf(file, resolver);
  if (file.Action == actDelete) {
    MoveAsideForReplace(target);
    ++FFigures.Deleted;
    progress.Deleted(file.Name);
    return;
  }
  const std::string source = JoinPath(FUpdatePath, WireToRelative(file.Name));
  const std::string staged = target + kNewSuffix;
  try {
    resolver.EnsureFolderOf(file.Name);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    RaiseLoggedError("Не удалось обновить файл: " + file.Name + " (" + CauseOf(e, FExePath) + ")");
  }
  // A file that two masks list is staged once: the second finds it staged.
  if (!FStaged.insert(target).second) {
    progress.FileStarted(file.Name, 0);
    ++FFigures.Copied;
    ++FFigures.Reused;
    progress.FileFinished(file.Name);
    return;
  }
  const bool stagedAlready = StagedAlready(file, target, true);
  progress.FileStarted(file.Name, stagedAlready ? 0 : file.Size);
  // A new file's name may still be taken by what the listing leaves out (a
  // link that leads nowhere), which would stand in the way at commit.
  MoveAsideForReplace(target);
  if (stagedAlready) {
    Transaction().AddChange(staged, actCopy);
  } else {
    // A staged file an earlier run left that is not the share's goes.
    if (platform::GetLinkStatus(staged).Exists && !platform::DeleteFile(staged))
      BootLog("Cannot remove " + staged + ": " + platform::MakeOSError("", errno).Message);
    // Copied under the unfinished name: the staged name, which a later run
    // takes by size and time alone, comes only once it is on the disk.
    const std::string part = target + kPartSuffix;
    try {
      // A file that changed size since it was listed fails, never staged short.
      platform::CopyFileKeepTime(source, part, file.Size, FRun.Durable(), [&](int64_t n) {
        FFigures.Bytes += n;
        progress.BytesMoved(file.Name, n);
      });
    } catch (const platform::EOSError& e) {
      BootLog(e.Message);
      RaiseLoggedError("Не удалось обновить файл: " + file.Name + " (" + CauseOf(e, FExePath) +
                       ")");
    }
    Transaction().AddFinished(part);
  }
  ++FFigures.Copied;
  if (stagedAlready) ++FFigures.Reused;
  progress.FileFinished(file.Name);
}
