#include "update/ClientUpdateClasses.Share.h"

#include <algorithm>
#include <map>
#include <set>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/NStringUtils.h"
#include "common/ProgressWindow.h"
#include "common/TransferProgress.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"
#include "update/ClientUpdateClasses.Transaction.h"
#include "update/Updater_Params.h"

namespace {

// The installation's path of a file step. A local file of the resources is
// known by its actual path. Any spelling variant of a new file would match
// the same masks and so be known too: for a new file only the folders need
// matching.
std::string TargetOf(const TUpdateFromShare::TFileStep& file, TInstallPathResolver& resolver) {
  return file.LocalPath.empty() ? resolver.Resolve(file.Name, false) : file.LocalPath;
}

}  // namespace

TUpdateFromShare::TUpdateFromShare(const std::string& AUpdatePath, const std::string& AExePath)
    : TUpdateEngine(AExePath), FUpdatePath(NormalizePath(AUpdatePath)) {}

std::string TUpdateFromShare::GetEngineParams() {
  return TParamList({"/UPDATESHAREPATH:" + FUpdatePath}).ParamsText();
}

// Lists both trees with the masks (each folder once) and returns the files to
// copy (new, or different in size or time), then the local files the share
// does not have. No content is read.
std::vector<TUpdateFromShare::TFileStep> TUpdateFromShare::Compare(
    const std::vector<std::string>& masks) {
  if (FUpdatePath.empty()) return {};
  FIsUpdate = false;
  if (!platform::DirectoryExists(FUpdatePath))
    RaiseLoggedError("Указанный путь: " + FUpdatePath + " не доступен. ");
  const std::string missingFiles = "Папка: " + FUpdatePath + " не содержит необходимых файлов.";
  if (!platform::FileExists(ResolveInstallPath(FUpdatePath, "orblink.dll")))
    RaiseLoggedError(missingFiles);
  TFilesList share, local;
  if (!share.BuildFileList(masks, FUpdatePath)) RaiseLoggedError(missingFiles);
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
    TFileStep file{share.Strings(i), faCopy, {}, source.Size(), source.FileTime()};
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
      steps.push_back({local.Strings(i), faRemove, local.GetData(i)->FullPath(), 0, 0});
  if (ProgressWindow) ProgressWindow->SetMax(static_cast<int>(steps.size()));
  FIsUpdate = !steps.empty();
  return steps;
}

bool TUpdateFromShare::HasChanges() {
  Compare(GetResourceMasks(FResNames));
  return FIsUpdate;
}

void TUpdateFromShare::Update(const std::vector<std::string>& names) {
  ProgressWindow.reset();
  const std::vector<std::string> masks = GetResourceMasks(names);
  if (ProgressWindowEnabled) {
    auto window = WindowFactory().NewProgressWindow();
    window->SetCaption("Обновление файлов программы");
    window->SetStatusText("Процесс обновления..");
    window->Show();
    platform::ProcessPendingMessages();
    ProgressWindow = window;
  }
  struct TCleanup {
    ~TCleanup() {
      TUpdaterTransaction::GlobalFreeInstance();
      ProgressWindow.reset();
    }
  } cleanup;
  TUpdaterTransaction::GlobalInitInstance();
  try {
    TInstallPathResolver resolver(FExePath);
    const std::vector<TFileStep> steps = Compare(masks);
    // Every file the run will move aside is journaled at once, with one
    // flush, instead of one flush per file; before that, the files to stage
    // must fit on the disk (the files moved aside stay until the commit).
    std::vector<std::string> planned;
    int64_t bytes = 0;
    std::set<std::string> copied;  // a file that two masks list is copied once
    for (const TFileStep& file : steps) {
      if (!file.LocalPath.empty()) planned.push_back(file.LocalPath + kDelSuffix);
      if (file.Action != faCopy) continue;
      const std::string target = TargetOf(file, resolver);
      if (!StagedAlready(file, target) && copied.insert(target).second) bytes += file.Size;
    }
    if (bytes > 0) CheckFreeSpace(FExePath, bytes);
    TUpdaterTransaction::GlobalPlanChanges(planned);
    TTransferProgress progress(ProgressWindow, static_cast<int>(steps.size()), bytes, "скопирован");
    for (const TFileStep& file : steps) ApplyFileStep(file, resolver, progress);
    TUpdaterTransaction::GlobalCommitChanges();
  } catch (...) {
    TUpdaterTransaction::GlobalRollbackChanges();
    throw;
  }
}

// A ".~new" equal to the source (staged earlier in this run through another
// mask, or left by a rolled-back run) is taken as it is; it is still
// recorded, or the commit would leave the old file in place. Equal means
// same size and same time, for empty files too, so that the target always
// ends with the share's time.
bool TUpdateFromShare::StagedAlready(const TFileStep& file, const std::string& target) const {
  const platform::TFileStatus have = platform::GetFileStatus(target + kNewSuffix);
  return have.IsRegular && have.Size == file.Size &&
         platform::FromFileTime(have.MTime) == file.Time;
}

void TUpdateFromShare::ApplyFileStep(const TFileStep& file, TInstallPathResolver& resolver,
                                     TTransferProgress& progress) {
  // The window's status line and bar follow the progress (TTransferProgress).
  BootLog((file.Action == faCopy ? "Копируется файл: " : "Удаляется файл: ") + file.Name);
  const std::string target = TargetOf(file, resolver);
  if (file.Action == faRemove) {
    MoveAsideForReplace(target);
    progress.Deleted(file.Name);
    return;
  }
  const std::string source = JoinPath(FUpdatePath, WireToRelative(file.Name));
  const std::string staged = target + kNewSuffix;
  try {
    resolver.EnsureFolderOf(file.Name);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    RaiseLoggedError("Не удалось обновить файл: " + file.Name);
  }
  const bool stagedAlready = StagedAlready(file, target);
  progress.FileStarted(file.Name, stagedAlready ? 0 : file.Size);
  // A new file's name may still be taken by what the listing leaves out (a
  // link that leads nowhere), which would stand in the way at commit.
  MoveAsideForReplace(target);
  if (!stagedAlready) {
    try {
      // A file that changed size since it was listed fails, never staged short.
      platform::CopyFileKeepTime(source, staged, file.Size, TUpdaterTransaction::GlobalDurable(),
                                 [&](int64_t n) { progress.BytesMoved(file.Name, n); });
    } catch (const platform::EOSError& e) {
      BootLog(e.Message);
      RaiseLoggedError("Не удалось обновить файл: " + file.Name);
    }
  }
  TUpdaterTransaction::GlobalAddChange(staged, actCopy);
  progress.FileFinished(file.Name);
}
