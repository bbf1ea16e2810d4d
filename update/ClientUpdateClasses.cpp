#include "update/ClientUpdateClasses.h"

#include <algorithm>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "common/ProgressWindow.h"
#include "dialogs/WindowFactory.h"
#include "jobs/errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/TextFold.h"
#include "platform/UIThread.h"
#include "update/ClientUpdateUtils.h"
#include "update/Updater_Params.h"

namespace {

std::unique_ptr<TUpdaterTransaction> GTransaction;

constexpr size_t kSuffixLength = 5;

// Logs the program's error and raises it.
[[noreturn]] void RaiseLogged(const std::string& message) {
  ENError error(message, kNoErrorCode);
  BootLogError(error);
  throw error;
}

// The path with doubled separators reduced in one pass, for messages.
std::string ReducePairs(const std::string& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    out += path[i];
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') ++i;
  }
  return out;
}

}  // namespace

// --- TUpdaterTransaction ---

void TUpdaterTransaction::GlobalInitInstance() {
  GTransaction = std::make_unique<TUpdaterTransaction>();
}

void TUpdaterTransaction::GlobalFreeInstance() { GTransaction.reset(); }

void TUpdaterTransaction::GlobalAddChange(const std::string& AFileName, TActionUpdate AAction) {
  if (!GTransaction) return;
  GTransaction->FChangesList.emplace(platform::FoldCase(AFileName),
                                     std::make_pair(AFileName, AAction));
}

void TUpdaterTransaction::GlobalCommitChanges() {
  if (!GTransaction) GlobalInitInstance();
  GTransaction->CommitChanges();
}

void TUpdaterTransaction::GlobalRollbackChanges() {
  if (!GTransaction) GlobalInitInstance();
  GTransaction->RollbackChanges();
}

std::vector<std::pair<std::string, TActionUpdate>> TUpdaterTransaction::GlobalChanges() {
  std::vector<std::pair<std::string, TActionUpdate>> changes;
  if (GTransaction)
    for (const auto& [fold, change] : GTransaction->FChangesList) changes.push_back(change);
  return changes;
}

void TUpdaterTransaction::CommitChanges() {
  for (const auto& [fold, change] : FChangesList) {
    if (change.second != actCopy) continue;
    const std::string target = change.first.substr(0, change.first.size() - kSuffixLength);
    if (!platform::MoveFileNoReplace(change.first, target))
      RaiseLogged("Не удалось скопировать файл: " + target);
    FCommitedChanges.emplace(platform::FoldCase(target), std::make_pair(target, actCopy));
  }
  // Every target is in place: the update has happened. An old file that
  // cannot be deleted now must not undo it (a rollback would lose the targets
  // whose old files are already gone); it stays as ".~del", and the next run
  // that moves its target aside deletes it.
  for (const auto& [fold, change] : FChangesList) {
    if (change.second != actDelete) continue;
    try {
      ForceDeleteFile(change.first);
    } catch (const platform::Exception& e) {
      BootLog("Cannot delete " + change.first + ": " + e.Message);
    }
  }
}

void TUpdaterTransaction::RollbackChanges() {
  for (const auto& [fold, change] : FCommitedChanges) {
    const std::string& target = change.first;
    if (platform::GetFileStatus(target).Exists)
      platform::MoveFileNoReplace(target, target + kNewSuffix);
    if (platform::GetFileStatus(target + kDelSuffix).Exists)
      platform::MoveFileNoReplace(target + kDelSuffix, target);
  }
  for (const auto& [fold, change] : FChangesList) {
    if (change.second != actDelete) continue;
    platform::MoveFileNoReplace(change.first,
                                change.first.substr(0, change.first.size() - kSuffixLength));
  }
}

// --- TUpdateEngine ---

TUpdateEngine::TUpdateEngine(const std::string& AExePath)
    : FExePath(AExePath.empty() ? GetExePath() : AExePath) {
  if (FExePath.back() != '/') FExePath += '/';
  TUpdaterParams& params = TUpdaterParams::Instance();
  params.GetResData(FResData);
  FResNames = TUpdaterParams::GetResNames(FResData, true);
}

std::vector<std::string> TUpdateEngine::GetResourceMasks(
    const std::vector<std::string>& names) const {
  std::vector<std::string> masks;
  const TXMLNode container = GetChildNode(FResData, "RESOURCE");
  for (const TXMLNode& resource : ChildElements(container)) {
    std::string name;
    if (resource.NodeName() != "RESOURCE" || !GetAttrStr(resource, "NAME", name)) continue;
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::SameText(n, name); }))
      continue;
    for (const TXMLNode& item : ChildElements(GetChildNode(resource, "ITEM"))) {
      std::string mask;
      if (!GetAttrNotEmpty(item, "PATH", mask)) continue;
      if (std::none_of(masks.begin(), masks.end(),
                       [&](const std::string& m) { return platform::SameText(m, mask); }))
        masks.push_back(mask);
    }
  }
  return masks;
}

void TUpdateEngine::MoveAsideForReplace(const std::string& path) {
  if (!platform::FileExists(path)) return;
  const std::string old = path + kDelSuffix;
  if (platform::GetFileStatus(old).Exists) ForceDeleteFile(old);
  bool moved = false;
  for (int attempt = 1; attempt <= 3 && !moved; ++attempt) {
    moved = platform::MoveFileNoReplace(path, old);
    if (moved) break;
    // 500, 1000 and 1500 ms at the normal step length; tests shorten the step.
    platform::SleepProcessingMessages(attempt * WaitStepMs() / 2);
    for (int i = 0; i < 101; ++i) platform::ProcessPendingMessages();
  }
  if (!moved) RaiseLogged("Не удалось обновить файл: " + ReducePairs(path));
  TUpdaterTransaction::GlobalAddChange(old, actDelete);
}

std::string TUpdateEngine::GetExePath() { return platform::ExeFolder() + "/"; }

std::string TUpdateEngine::LookupPath(const std::string& Pathes, bool RaiseException) {
  // The wait cursor of the desktop has no counterpart here: folder probes of
  // the list are short on local mounts, and the caller shows its own progress.
  for (const std::string& raw : SplitPathList(Pathes)) {
    const std::string entry = Trim(raw);
    if (entry.empty()) continue;
    if (platform::DirectoryExists(NormalizePath(entry))) return entry;
  }
  const std::string message = "Ни один путь из списка " + Pathes + " не доступен. ";
  if (RaiseException) RaiseLogged(message);
  BootLog(message);
  return {};
}

std::string TUpdateEngine::UpdaterParamsText(bool AInteractive, const std::string& AEngineParams) {
  std::string text = ParamsText();
  AppendWithSeparator(text, "/ROOTPROCESS:" + std::to_string(platform::CurrentProcessId()), " ");
  if (!AInteractive) AppendWithSeparator(text, "/UPDATEMODE", " ");
  AppendWithSeparator(text, AEngineParams, " ");
  AppendWithSeparator(
      text, "/UPDATEKIND:" + std::to_string(TUpdaterParams::Instance().UpdateKind()), " ");
  return text;
}

void TUpdateEngine::StartUpdater(bool AInteractive, const std::string& AEngineParams) {
  platform::StartDetached(GetExePath() + "updater.exe",
                          UpdaterParamsText(AInteractive, AEngineParams));
}

// --- TUpdateFromShare ---

TUpdateFromShare::TUpdateFromShare(const std::string& AUpdatePath, const std::string& AExePath)
    : TUpdateEngine(AExePath), FUpdatePath(NormalizePath(AUpdatePath)) {}

std::string TUpdateFromShare::GetEngineParams() {
  return TParamList({"/UPDATESHAREPATH:" + FUpdatePath}).ParamsText();
}

// Lists both trees with the masks and calls step(file) for each file to copy
// (new, or different in size or time), then for each local file the share
// does not have. No content is read.
template <class TStep>
void TUpdateFromShare::Compare(const std::vector<std::string>& masks, TStep step) {
  if (FUpdatePath.empty()) return;
  FIsUpdate = false;
  if (!platform::DirectoryExists(FUpdatePath))
    RaiseLogged("Указанный путь: " + FUpdatePath + " не доступен. ");
  const std::string missingFiles = "Папка: " + FUpdatePath + " не содержит необходимых файлов.";
  if (!platform::FileExists(ResolveInstallPath(FUpdatePath, "orblink.dll")))
    RaiseLogged(missingFiles);
  TFilesList share, local;
  if (!share.BuildFileList(masks, FUpdatePath)) RaiseLogged(missingFiles);
  local.BuildFileList(masks, FExePath);
  std::vector<TFileStep> changed;
  for (int i = 0; i < share.Count(); ++i) {
    const TFileInfo& source = *share.GetData(i);
    TFileStep file{share.Strings(i), faCopy, {}, source.Size(), source.FileTime()};
    const int found = local.IndexOf(file.Name);
    bool differs = true;
    if (found >= 0) {
      const TFileInfo& target = *local.GetData(found);
      differs = source.Size() != target.Size() || source.FileTime() != target.FileTime();
      file.LocalPath = target.FullPath();
      local.Delete(found);
    }
    if (differs) changed.push_back(std::move(file));
  }
  if (ProgressWindow) ProgressWindow->SetMax(static_cast<int>(changed.size()) + local.Count());
  for (const TFileStep& file : changed) step(file);
  for (int i = 0; i < local.Count(); ++i)
    step(TFileStep{local.Strings(i), faRemove, local.GetData(i)->FullPath(), 0, 0});
}

bool TUpdateFromShare::HasChanges() {
  Compare(GetResourceMasks(FResNames), [this](const TFileStep&) { FIsUpdate = true; });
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
    Compare(masks, [&](const TFileStep& file) { ApplyFileStep(file, resolver); });
    TUpdaterTransaction::GlobalCommitChanges();
  } catch (...) {
    TUpdaterTransaction::GlobalRollbackChanges();
    throw;
  }
}

void TUpdateFromShare::ApplyFileStep(const TFileStep& file, TInstallPathResolver& resolver) {
  const std::string status =
      (file.Action == faCopy ? "Копируется файл: " : "Удаляется файл: ") + file.Name;
  if (ProgressWindow) ProgressWindow->SetStatus(status);
  BootLog(status);
  // A local file of the resources is known by its actual path. Any spelling
  // variant of a new file would match the same masks and so be known too:
  // for a new file only the folders need matching.
  const std::string target =
      file.LocalPath.empty() ? resolver.Resolve(file.Name, false) : file.LocalPath;
  if (file.Action == faRemove) {
    MoveAsideForReplace(target);
    return;
  }
  const std::string source = JoinPath(FUpdatePath, WireToRelative(file.Name));
  const std::string staged = target + kNewSuffix;
  resolver.EnsureFolderOf(file.Name);
  // A ".~new" equal to the source (staged earlier in this run through another
  // mask, or left by a rolled-back run) is taken as it is; it is still
  // recorded, or the commit would leave the old file in place. Equal means
  // same size and same time, for empty files too, so that the target always
  // ends with the share's time.
  const platform::TFileStatus have = platform::GetFileStatus(staged);
  const bool stagedAlready =
      have.IsRegular && have.Size == file.Size && platform::FromFileTime(have.MTime) == file.Time;
  if (!file.LocalPath.empty()) MoveAsideForReplace(target);
  if (!stagedAlready) {
    try {
      platform::CopyFileKeepTime(source, staged);
    } catch (const platform::EOSError& e) {
      BootLog(e.Message);
      RaiseLogged("Не удалось обновить файл: " + file.Name);
    }
  }
  TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}
