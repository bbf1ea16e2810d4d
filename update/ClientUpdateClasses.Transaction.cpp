#include "update/ClientUpdateClasses.Transaction.h"

#include <cerrno>
#include <set>

#include "common/BootLog.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "update/UpdateRecovery.h"

namespace {

std::unique_ptr<TUpdaterTransaction> GTransaction;
bool GDurable = true;

constexpr size_t kSuffixLength = 5;

std::string TargetOf(const std::string& staged) {
  return staged.substr(0, staged.size() - kSuffixLength);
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

void TUpdaterTransaction::GlobalInitInstance() {
  GTransaction.reset();
  const std::string folder = JournalFolder();
  std::unique_ptr<TInstallationLock> lock;
  if (!folder.empty()) {
    lock = std::make_unique<TInstallationLock>(folder);
    if (!lock->Held()) {
      // A first installation: the folder the run would make for its first
      // file is made now, so that the run holds its lock from the start.
      platform::CreateDirectories(folder);
      lock = std::make_unique<TInstallationLock>(folder);
    }
  }
  if (!folder.empty() && platform::GetFileStatus(folder + "/" + kJournalFileName).Exists)
    RecoverInstallation(folder);
  GTransaction = std::make_unique<TUpdaterTransaction>();
  GTransaction->FLock = std::move(lock);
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
  RaiseLoggedError("Не удалось скопировать файл: " +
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
      RaiseLoggedError("Не удалось скопировать файл: " + target);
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
