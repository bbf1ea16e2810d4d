#include "install/ClientUpdateClasses.Transaction.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/BootLog.h"
#include "errors/NError.h"
#include "install/UpdateRecovery.h"
#include "install/UpdateRun.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/PathText.h"

namespace {

constexpr size_t kSuffixLength = 5;

std::string TargetOf(const std::string& staged) {
  return staged.substr(0, staged.size() - kSuffixLength);
}

// Adds the folder and every folder above it up to ARoot (when it lies below
// ARoot; else the folder alone).
void AddWithParents(const std::string& AFolder, const std::string& ARoot,
                    std::set<std::string>& AFolders) {
  std::string folder = platform::TidyPath(AFolder);
  const std::string root = platform::TidyPath(ARoot);
  AFolders.insert(folder);
  if (root.empty() || !folder.starts_with(root + "/")) return;
  while (folder.size() > root.size()) {
    folder = platform::FolderOf(folder);
    AFolders.insert(folder);
  }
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

TUpdaterTransaction::TUpdaterTransaction(TUpdateRun& ARun)
    : FRun(ARun), FFolder(platform::TidyPath(ARun.Installation())), FDurable(ARun.Durable()) {
  ARun.CheckBegun();
  if (ARun.Transaction())
    throw platform::Exception("The update run of " + ARun.Installation() +
                              " has a transaction open already");
  ARun.HoldLock();
  if (platform::GetFileStatus(FFolder + "/" + kJournalFileName).Exists)
    RecoverInstallation(FFolder);
  if (FDurable) FJournal = std::make_unique<TUpdateJournal>(FFolder);
  ARun.FTransaction = this;
}

TUpdaterTransaction::~TUpdaterTransaction() {
  FRun.FTransaction = nullptr;
  // Left without its end (an error that no one caught in time): nothing of
  // it stays in place. The rollback never fails because of a file.
  try {
    if (!FEnded) RollbackChanges();
  } catch (const std::exception& e) {
    BootLog(std::string("The rollback of an unfinished transaction failed: ") + e.what());
  }
}

void TUpdaterTransaction::AddChange(const std::string& AFileName, TActionUpdate AAction) {
  if (FChangesList.emplace(AFileName, AAction).second) FRecorded.push_back(AFileName);
}

void TUpdaterTransaction::PlanChanges(const std::vector<std::string>& AFileNames) {
  std::vector<TJournalEntry> entries;
  std::vector<std::string> unfinished;
  for (const std::string& name : AFileNames)
    if (name.ends_with(kPartSuffix))
      unfinished.push_back(name);
    else
      entries.push_back({name, actDelete});
  if (FJournal) FJournal->Plan(entries, unfinished);
  FUnfinished.insert(unfinished.begin(), unfinished.end());
}

void TUpdaterTransaction::AddFinished(const std::string& APart, int64_t ACRC) {
  FUnfinished.insert(APart);
  FFinished.insert(APart);
  // It stands for its target now, not a staged file recorded before (under
  // another spelling of the name).
  const std::string staged = TargetOf(APart) + kNewSuffix;
  if (FChangesList.erase(staged))
    FRecorded.erase(std::remove(FRecorded.begin(), FRecorded.end(), staged), FRecorded.end());
  AddChange(APart, actCopy);
  if (ACRC < 0 || !FJournal) return;
  // What the file holds as it was made complete: the recovery after a kill
  // finds it so; after a power loss that lost some of it, it does not.
  const platform::TFileStatus status = platform::GetLinkStatus(APart);
  if (status.IsRegular)
    FJournal->Finished(APart,
                       {static_cast<uint32_t>(ACRC), status.Size, status.MTime, status.Mode});
}

void TUpdaterTransaction::StageNow(const std::string& AStaged) {
  const std::string part = TargetOf(AStaged) + kPartSuffix;
  if (FFinished.count(part) && !Name(part, true))
    RaiseLoggedError("Не удалось скопировать файл: " + TargetOf(part));
}

std::vector<std::pair<std::string, TActionUpdate>> TUpdaterTransaction::Changes() const {
  return {FChangesList.begin(), FChangesList.end()};
}

std::vector<TJournalEntry> TUpdaterTransaction::Entries() const {
  std::vector<TJournalEntry> entries;
  for (const auto& [name, action] : FChangesList) entries.push_back({name, action});
  return entries;
}

// Gives a complete unfinished file its staged name, after flushing it with
// AFlush (a staged file an earlier run left and this one did not take makes
// way); the change it stands for is then recorded under that name. False
// (logged) when it cannot be flushed or renamed: it stays as it was.
bool TUpdaterTransaction::Name(const std::string& APart, bool AFlush) {
  const std::string staged = TargetOf(APart) + kNewSuffix;
  if (AFlush && FDurable) {
    try {
      platform::FlushFile(APart);
    } catch (const platform::EOSError& e) {
      BootLog(e.Message);
      return false;
    }
  }
  bool moved = platform::MoveFileNoReplace(APart, staged);
  if (!moved && errno == EEXIST) {
    if (!platform::DeleteFile(staged))
      BootLog("Cannot remove " + staged + ": " + platform::MakeOSError("", errno).Message);
    moved = platform::MoveFileNoReplace(APart, staged);
  }
  if (!moved) {
    BootLog("Cannot rename " + APart + " to " + staged + ": " +
            platform::MakeOSError("", errno).Message);
    return false;
  }
  FFinished.erase(APart);
  const auto change = FChangesList.find(APart);
  if (change != FChangesList.end()) {
    FChangesList.erase(change);
    if (FChangesList.emplace(staged, actCopy).second)
      std::replace(FRecorded.begin(), FRecorded.end(), APart, staged);
    else
      FRecorded.erase(std::remove(FRecorded.begin(), FRecorded.end(), APart), FRecorded.end());
  }
  return true;
}

// Every staged file's content and every folder of a staged name, with the
// folders above it up to the journal's, on stable storage, so that a power
// loss after the commit cannot leave empty or missing files where good ones
// were, nor lose a folder the update made.
void TUpdaterTransaction::FlushStaged() const {
  std::vector<std::string> paths;
  std::set<std::string> folders;
  std::map<std::string, std::string> firstTarget;  // by folder, for the message
  for (const auto& [name, action] : FChangesList) {
    std::set<std::string> own;
    AddWithParents(platform::FolderOf(name), FFolder, own);
    for (const std::string& folder : own) firstTarget.emplace(folder, TargetOf(name));
    folders.insert(own.begin(), own.end());
    if (action == actCopy) paths.push_back(name);
  }
  const size_t files = paths.size();
  paths.insert(paths.end(), folders.begin(), folders.end());
  const size_t failed = platform::FlushFiles(paths);
  if (failed == paths.size()) return;
  BootLog(platform::MakeOSError("Cannot flush " + paths[failed], errno).Message);
  RaiseLoggedError("Не удалось скопировать файл: " +
                   (failed < files ? TargetOf(paths[failed]) : firstTarget[paths[failed]]));
}

// Removes what is left under an unfinished name (a file cut off while it
// was written); the folders of every unfinished name that exist go to
// AFolders (a removal made before, when a fetch was abandoned, must be on
// stable storage before the journal goes too). A failure is logged.
void TUpdaterTransaction::RemoveUnfinished(std::set<std::string>& AFolders) const {
  for (const std::string& part : FUnfinished) {
    const std::string folder = platform::FolderOf(part);
    if (platform::DirectoryExists(folder)) AFolders.insert(folder);
    if (!platform::GetLinkStatus(part).Exists) continue;
    if (platform::DeleteFile(part))
      AFolders.insert(folder);
    else
      BootLog("Cannot remove " + part + ": " + platform::MakeOSError("", errno).Message);
  }
}

void TUpdaterTransaction::CommitChanges() {
  if (FChangesList.empty()) {
    std::set<std::string> folders;
    RemoveUnfinished(folders);
    FEnded = true;
    if (FDurable && !FlushFolders(folders)) return;
    if (FJournal) FJournal->Finish();
    return;
  }
  if (FDurable) FlushStaged();
  FFlushed = true;
  if (FJournal) FJournal->BeginCommit(Entries());
  std::set<std::string> folders;
  for (const auto& [name, action] : FChangesList) {
    if (action != actCopy) continue;
    const std::string target = TargetOf(name);
    if (!platform::MoveFileNoReplace(name, target))
      RaiseLoggedError("Не удалось скопировать файл: " + target);
    FFinished.erase(name);
    FCommitedChanges.push_back(target);
    folders.insert(platform::FolderOf(target));
  }
  // From here on the update has happened: nothing rolls it back.
  FEnded = true;
  // The new names for good before the old files go; should that fail, the
  // journal still holds the commit, and the next start completes it.
  if (FDurable && !FlushFolders(folders)) return;
  // Every target is in place: the update has happened. An old file that
  // cannot be deleted now must not undo it (a rollback would lose the targets
  // whose old files are already gone); it stays as ".~del", and the next run
  // that moves its target aside deletes it.
  std::set<std::string> deleted;
  for (const auto& [name, action] : FChangesList) {
    if (action != actDelete) continue;
    try {
      ForceDeleteFile(name);
      deleted.insert(platform::FolderOf(name));
    } catch (const platform::Exception& e) {
      BootLog("Cannot delete " + name + ": " + e.Message);
    }
  }
  // The deletions for good before the journal goes: a journal gone while an
  // old file is still there would leave that file for ever.
  if (FDurable && !FlushFolders(deleted)) return;
  if (FJournal) FJournal->Finish();
}

void TUpdaterTransaction::RollbackChanges() {
  FEnded = true;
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
    folders.insert(platform::FolderOf(*target));
    if (platform::GetLinkStatus(*target).Exists) ok &= MoveBack(*target, *target + kNewSuffix);
  }
  for (auto name = FRecorded.rbegin(); name != FRecorded.rend(); ++name) {
    if (FChangesList.at(*name) != actDelete) continue;
    folders.insert(platform::FolderOf(*name));
    ok &= MoveBack(*name, TargetOf(*name));
  }
  // Complete files a later run can take, flushed side by side (once the
  // commit had begun they were), their new names for good before the journal
  // goes; one that cannot be flushed or named is removed with what is left
  // unfinished.
  const std::vector<std::string> finished(FFinished.begin(), FFinished.end());
  const size_t failed = FDurable && !FFlushed ? platform::FlushFiles(finished) : finished.size();
  if (failed < finished.size())
    BootLog(platform::MakeOSError("Cannot flush " + finished[failed], errno).Message);
  for (const std::string& part : finished) {
    folders.insert(platform::FolderOf(part));
    if (failed == finished.size()) Name(part, false);
  }
  RemoveUnfinished(folders);
  if (FDurable && !FlushFolders(folders)) ok = false;
  // A step that failed leaves the journal: the next start tries again.
  if (FJournal && ok) FJournal->Finish();
}
