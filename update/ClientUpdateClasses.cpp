#include "update/ClientUpdateClasses.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "common/ProgressWindow.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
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
bool GDurable = true;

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

std::string TargetOf(const std::string& staged) {
  return staged.substr(0, staged.size() - kSuffixLength);
}

// The installation's path of a file step. A local file of the resources is
// known by its actual path. Any spelling variant of a new file would match
// the same masks and so be known too: for a new file only the folders need
// matching.
std::string TargetOf(const TUpdateFromShare::TFileStep& file, TInstallPathResolver& resolver) {
  return file.LocalPath.empty() ? resolver.Resolve(file.Name, false) : file.LocalPath;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes each folder; false (logged, errno set) when one cannot be flushed.
bool FlushFolders(const std::set<std::string>& folders) {
  const std::vector<std::string> paths(folders.begin(), folders.end());
  const size_t failed = platform::FlushFiles(paths);
  if (failed == paths.size()) return true;
  BootLog(platform::MakeOSError("Cannot flush folder " + paths[failed], errno).Message);
  return false;
}

// Moves back one step of a rollback; a failure is logged with the file and
// counted. A source that is not there (restored already) is no failure.
bool MoveBack(const std::string& from, const std::string& to) {
  if (platform::MoveFileNoReplace(from, to) || !platform::GetLinkStatus(from).Exists) return true;
  BootLog("Rollback cannot move " + from + " to " + to + ": " +
          platform::MakeOSError("", errno).Message);
  return false;
}

}  // namespace

// --- TUpdaterTransaction ---

void TUpdaterTransaction::GlobalInitInstance() {
  GTransaction.reset();
  const std::string folder = JournalFolder();
  if (!folder.empty() && platform::GetFileStatus(folder + "/" + kJournalFileName).Exists)
    RecoverInstallation(folder);
  GTransaction = std::make_unique<TUpdaterTransaction>();
  if (GDurable && !folder.empty())
    GTransaction->FJournal = std::make_unique<TUpdateJournal>(folder);
}

void TUpdaterTransaction::GlobalFreeInstance() { GTransaction.reset(); }

void TUpdaterTransaction::GlobalAddChange(const std::string& AFileName, TActionUpdate AAction) {
  if (!GTransaction) return;
  if (GTransaction->FChangesList.emplace(AFileName, AAction).second)
    GTransaction->FRecorded.push_back(AFileName);
}

void TUpdaterTransaction::GlobalPlanChanges(const std::vector<std::string>& AFileNames) {
  if (!GTransaction || !GTransaction->FJournal) return;
  std::vector<TJournalEntry> entries;
  for (const std::string& name : AFileNames) entries.push_back({name, actDelete});
  GTransaction->FJournal->Plan(entries);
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
    changes.assign(GTransaction->FChangesList.begin(), GTransaction->FChangesList.end());
  return changes;
}

void TUpdaterTransaction::GlobalSetDurable(bool ADurable) { GDurable = ADurable; }

bool TUpdaterTransaction::GlobalDurable() { return GDurable; }

std::vector<TJournalEntry> TUpdaterTransaction::Entries() const {
  std::vector<TJournalEntry> entries;
  for (const auto& [name, action] : FChangesList) entries.push_back({name, action});
  return entries;
}

// Every staged file's content and every folder of a staged name on stable
// storage, so that a power loss after the commit cannot leave empty or
// missing files where good ones were.
void TUpdaterTransaction::FlushStaged() const {
  std::vector<std::string> paths;
  std::map<std::string, std::string> firstTarget;  // by folder, for the message
  for (const auto& [name, action] : FChangesList) {
    firstTarget.emplace(FolderOf(name), TargetOf(name));
    if (action == actCopy) paths.push_back(name);
  }
  const size_t files = paths.size();
  for (const auto& [folder, target] : firstTarget) paths.push_back(folder);
  const size_t failed = platform::FlushFiles(paths);
  if (failed == paths.size()) return;
  BootLog(platform::MakeOSError("Cannot flush " + paths[failed], errno).Message);
  RaiseLogged("Не удалось скопировать файл: " +
              (failed < files ? TargetOf(paths[failed]) : firstTarget[paths[failed]]));
}

void TUpdaterTransaction::CommitChanges() {
  if (FChangesList.empty()) return;
  if (GDurable) FlushStaged();
  if (FJournal) FJournal->BeginCommit(Entries());
  std::set<std::string> folders;
  for (const auto& [name, action] : FChangesList) {
    if (action != actCopy) continue;
    const std::string target = TargetOf(name);
    if (!platform::MoveFileNoReplace(name, target))
      RaiseLogged("Не удалось скопировать файл: " + target);
    FCommitedChanges.push_back(target);
    folders.insert(FolderOf(target));
  }
  // The new names for good before the old files go; should that fail, the
  // journal still holds the commit, and the next start completes it.
  if (GDurable && !FlushFolders(folders)) return;
  // Every target is in place: the update has happened. An old file that
  // cannot be deleted now must not undo it (a rollback would lose the targets
  // whose old files are already gone); it stays as ".~del", and the next run
  // that moves its target aside deletes it.
  for (const auto& [name, action] : FChangesList) {
    if (action != actDelete) continue;
    try {
      ForceDeleteFile(name);
    } catch (const platform::Exception& e) {
      BootLog("Cannot delete " + name + ": " + e.Message);
    }
  }
  if (FJournal) FJournal->Finish();
}

void TUpdaterTransaction::RollbackChanges() {
  if (FJournal && (FJournal->Committing() || !FCommitedChanges.empty())) {
    try {
      FJournal->BeginRollback(Entries());
    } catch (const platform::Exception&) {
      // Logged by the journal; the rollback itself goes on.
    }
  }
  // Undone in the reverse order of the doing: the commit's moves, then the
  // moves aside, each list from its last move back.
  bool ok = true;
  std::set<std::string> folders;
  for (auto target = FCommitedChanges.rbegin(); target != FCommitedChanges.rend(); ++target) {
    folders.insert(FolderOf(*target));
    if (platform::GetLinkStatus(*target).Exists) ok &= MoveBack(*target, *target + kNewSuffix);
  }
  for (auto name = FRecorded.rbegin(); name != FRecorded.rend(); ++name) {
    if (FChangesList.at(*name) != actDelete) continue;
    folders.insert(FolderOf(*name));
    ok &= MoveBack(*name, TargetOf(*name));
  }
  if (GDurable && !FlushFolders(folders)) ok = false;
  // A step that failed leaves the journal: the next start tries again.
  if (FJournal && ok) FJournal->Finish();
}

// --- TUpdateEngine ---

TUpdateEngine::TUpdateEngine(const std::string& AExePath)
    : FExePath(AExePath.empty() ? GetExePath() : AExePath) {
  if (FExePath.back() != '/') FExePath += '/';
  RecoverInstallation(FExePath);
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
  // A link is the installation's entry, wherever (and whether) it leads: left
  // in place, it would stand in the way of the staged file at commit.
  const platform::TFileStatus current = platform::GetLinkStatus(path);
  if (!current.Exists || current.IsDirectory) return;
  const std::string old = path + kDelSuffix;
  if (platform::GetLinkStatus(old).Exists) ForceDeleteFile(old);
  TUpdaterTransaction::GlobalPlanChanges({old});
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

void TUpdateEngine::CheckFreeSpace(const std::string& AFolder, int64_t ABytes) {
  int64_t free = 0;
  try {
    free = platform::FreeSpace(AFolder);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    return;
  }
  if (free >= ABytes) return;
  std::string folder = AFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  RaiseLogged("Недостаточно места на диске в папке " + folder + ": не хватает " +
              std::to_string(ABytes - free) + " байт");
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
  BootLog(message);  // the same line whether the caller wants the error or not
  if (RaiseException) throw ENError(message, kNoErrorCode);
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

// Lists both trees with the masks (each folder once) and returns the files to
// copy (new, or different in size or time), then the local files the share
// does not have. No content is read.
std::vector<TUpdateFromShare::TFileStep> TUpdateFromShare::Compare(
    const std::vector<std::string>& masks) {
  if (FUpdatePath.empty()) return {};
  FIsUpdate = false;
  if (!platform::DirectoryExists(FUpdatePath))
    RaiseLogged("Указанный путь: " + FUpdatePath + " не доступен. ");
  const std::string missingFiles = "Папка: " + FUpdatePath + " не содержит необходимых файлов.";
  if (!platform::FileExists(ResolveInstallPath(FUpdatePath, "orblink.dll")))
    RaiseLogged(missingFiles);
  TFilesList share, local;
  if (!share.BuildFileList(masks, FUpdatePath)) RaiseLogged(missingFiles);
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
    for (const TFileStep& file : steps) {
      if (!file.LocalPath.empty()) planned.push_back(file.LocalPath + kDelSuffix);
      if (file.Action == faCopy && !StagedAlready(file, TargetOf(file, resolver)))
        bytes += file.Size;
    }
    if (bytes > 0) CheckFreeSpace(FExePath, bytes);
    TUpdaterTransaction::GlobalPlanChanges(planned);
    for (const TFileStep& file : steps) ApplyFileStep(file, resolver);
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

void TUpdateFromShare::ApplyFileStep(const TFileStep& file, TInstallPathResolver& resolver) {
  const std::string status =
      (file.Action == faCopy ? "Копируется файл: " : "Удаляется файл: ") + file.Name;
  if (ProgressWindow) ProgressWindow->SetStatus(status);
  BootLog(status);
  const std::string target = TargetOf(file, resolver);
  if (file.Action == faRemove) {
    MoveAsideForReplace(target);
    return;
  }
  const std::string source = JoinPath(FUpdatePath, WireToRelative(file.Name));
  const std::string staged = target + kNewSuffix;
  try {
    resolver.EnsureFolderOf(file.Name);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);
    RaiseLogged("Не удалось обновить файл: " + file.Name);
  }
  const bool stagedAlready = StagedAlready(file, target);
  // A new file's name may still be taken by what the listing leaves out (a
  // link that leads nowhere), which would stand in the way at commit.
  MoveAsideForReplace(target);
  if (!stagedAlready) {
    try {
      // A file that changed size since it was listed fails, never staged short.
      platform::CopyFileKeepTime(source, staged, file.Size, TUpdaterTransaction::GlobalDurable());
    } catch (const platform::EOSError& e) {
      BootLog(e.Message);
      RaiseLogged("Не удалось обновить файл: " + file.Name);
    }
  }
  TUpdaterTransaction::GlobalAddChange(staged, actCopy);
}
