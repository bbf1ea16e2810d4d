// Recovery of an installation folder from the journal of an interrupted
// update transaction (declared in UpdateJournal.h).
#include "update/UpdateRecovery.h"

#include <cerrno>
#include <set>
#include <vector>

#include "common/BootLog.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "update/ClientUpdateUtils.h"
#include "update/InstallationLock.h"

namespace {

// Where a staged name and its target stand.
enum class TPair {
  Neither,
  StagedOnly,
  TargetOnly,
  Same,      // two names of one file: a link fallback stopped half way
  Different  // both exist and differ
};

// The names themselves: a link moved aside is the entry, wherever it leads.
TPair Look(const std::string& staged, const std::string& target) {
  const platform::TFileStatus s = platform::GetLinkStatus(staged);
  const platform::TFileStatus t = platform::GetLinkStatus(target);
  if (!s.Exists) return t.Exists ? TPair::TargetOnly : TPair::Neither;
  if (!t.Exists) return TPair::StagedOnly;
  return s.Device == t.Device && s.Inode == t.Inode ? TPair::Same : TPair::Different;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string TargetOf(const std::string& staged) {
  return staged.substr(0, staged.size() - (sizeof kNewSuffix - 1));
}

class TRecoverer {
 public:
  explicit TRecoverer(std::string AFolder) : FFolder(std::move(AFolder)) {}

  // Commit not begun (or undone): what was moved aside goes back; with
  // ACommitted, targets the commit put in place go back to their staged names
  // first. Both in the reverse order of the doing: the commit's moves in the
  // reverse order of the list, the moves aside in the reverse order of their
  // plans (each planned just before it was made). Staged ".~new" files stay
  // for the next run.
  void RollBack(const TJournalContent& journal, bool ACommitted) {
    if (ACommitted)
      for (auto entry = journal.Listed.rbegin(); entry != journal.Listed.rend(); ++entry) {
        if (entry->Action != actCopy || ThroughLink(entry->Name)) continue;
        const std::string staged = Full(entry->Name), target = TargetOf(staged);
        const TPair pair = Look(staged, target);
        if (pair == TPair::TargetOnly) Move(target, staged);
        if (pair == TPair::Same) Unlink(target);
      }
    std::vector<std::string> movedAside;
    std::set<std::string> seen;
    for (const auto* list : {&journal.Planned, &journal.Listed})
      for (const TJournalEntry& entry : *list)
        if (entry.Action == actDelete && seen.insert(entry.Name).second)
          movedAside.push_back(entry.Name);
    for (auto name = movedAside.rbegin(); name != movedAside.rend(); ++name) {
      if (ThroughLink(*name)) continue;
      const std::string staged = Full(*name), target = TargetOf(staged);
      const TPair pair = Look(staged, target);
      if (pair == TPair::StagedOnly) Move(staged, target);
      if (pair == TPair::Same) Unlink(staged);
      if (pair == TPair::Different)
        BootLog("Recovery leaves " + staged + ": " + target + " is there again");
    }
  }

  // True when every listed staged file can still go into place: it is there
  // with its target free, or already in place.
  bool CanRollForward(const TJournalContent& journal) const {
    for (const TJournalEntry& entry : journal.Listed) {
      if (ThroughLink(entry.Name)) return false;
      if (entry.Action != actCopy) continue;
      const std::string staged = Full(entry.Name);
      const TPair pair = Look(staged, TargetOf(staged));
      if (pair == TPair::Neither || pair == TPair::Different) {
        BootLog("Recovery cannot put " + staged + " into place");
        return false;
      }
    }
    return true;
  }

  // Every staged file into place, then the files moved aside deleted.
  void RollForward(const TJournalContent& journal) {
    for (const TJournalEntry& entry : journal.Listed) {
      if (entry.Action != actCopy) continue;
      const std::string staged = Full(entry.Name), target = TargetOf(staged);
      const TPair pair = Look(staged, target);
      if (pair == TPair::StagedOnly) Move(staged, target);
      if (pair == TPair::Same) Unlink(staged);
    }
    for (const TJournalEntry& entry : journal.Listed) {
      if (entry.Action != actDelete) continue;
      const std::string staged = Full(entry.Name);
      if (!platform::GetLinkStatus(staged).Exists) continue;
      try {
        ForceDeleteFile(staged);
        FFolders.insert(FolderOf(staged));
        BootLog("Recovery deleted " + staged);
      } catch (const platform::EOSError& e) {
        BootLog("Recovery cannot delete " + staged + ": " + e.Message);  // harmless leftover
      }
    }
  }

  // Flushes the folders whose entries changed; false when a step failed.
  bool Finish() {
    const std::vector<std::string> folders(FFolders.begin(), FFolders.end());
    const size_t failed = platform::FlushFiles(folders);
    if (failed < folders.size()) {
      BootLog(platform::MakeOSError("Cannot flush folder " + folders[failed], errno).Message);
      FOk = false;
    }
    return FOk;
  }

  int Moves() const { return FMoves; }

 private:
  std::string Full(const std::string& name) const { return FFolder + "/" + name; }

  // True (logged) when a folder of the name is a symbolic link now: the name
  // would lead out of the installation, and recovery leaves it alone.
  bool ThroughLink(const std::string& name) const {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
      if (platform::GetLinkStatus(Full(name.substr(0, slash))).IsLink) {
        BootLog("Recovery leaves " + Full(name) + ": its folder " + name.substr(0, slash) +
                " is a symbolic link");
        return true;
      }
    return false;
  }

  void Move(const std::string& from, const std::string& to) {
    if (platform::MoveFileNoReplace(from, to)) {
      FFolders.insert(FolderOf(from));
      FFolders.insert(FolderOf(to));
      ++FMoves;
      BootLog("Recovery moved " + from + " to " + to);
      return;
    }
    BootLog("Recovery cannot move " + from + " to " + to + ": " +
            platform::MakeOSError("", errno).Message);
    FOk = false;
  }

  // Removes one of two names of the same file; the content stays.
  void Unlink(const std::string& name) {
    if (platform::DeleteFile(name)) {
      FFolders.insert(FolderOf(name));
      return;
    }
    BootLog("Recovery cannot remove the second name " + name);
    FOk = false;
  }

  std::string FFolder;
  std::set<std::string> FFolders;
  int FMoves = 0;
  bool FOk = true;
};

const char* StateName(TJournalState state) {
  switch (state) {
    case TJournalState::Staging:
      return "staging";
    case TJournalState::Committing:
      return "committing";
    default:
      return "rolling back";
  }
}

}  // namespace

TRecovery RecoverInstallation(const std::string& AInstallFolder) {
  // Nothing is looked at while another process may be changing the folder:
  // a journal whose owner holds the lock is that owner's live transaction.
  const TInstallationLock lock(AInstallFolder);
  SetJournalFolder(AInstallFolder);
  if (!lock.Held()) return TRecovery::Nothing;  // no folder: nothing to recover
  const std::string folder = JournalFolder();
  const std::string path = folder + "/" + kJournalFileName;
  if (!platform::GetFileStatus(path).Exists) return TRecovery::Nothing;
  const TJournalContent journal = ReadJournal(folder);
  BootLog("An interrupted update of " + folder + " was found (" + StateName(journal.State) + ")");
  TRecoverer recoverer(folder);
  TRecovery outcome = TRecovery::RolledBack;
  if (journal.State == TJournalState::Committing && recoverer.CanRollForward(journal)) {
    recoverer.RollForward(journal);
    outcome = TRecovery::RolledForward;
  } else {
    recoverer.RollBack(journal, journal.State != TJournalState::Staging);
  }
  if (!recoverer.Finish()) {
    ENError error("Не удалось завершить прерванное обновление в папке " + folder, kNoErrorCode);
    BootLogError(error);
    throw error;
  }
  // The folder is one whole tree again, for good: the journal may go.
  if (!platform::DeleteFile(path) && errno != ENOENT) {
    ENError error("Не удалось завершить прерванное обновление в папке " + folder, kNoErrorCode);
    BootLog("Cannot remove the update journal " + path);
    BootLogError(error);
    throw error;
  }
  try {
    platform::FlushFolder(folder);
  } catch (const platform::EOSError& e) {
    BootLog(e.Message);  // at worst the next start finds the same work done
  }
  BootLog(std::string(outcome == TRecovery::RolledForward
                          ? "The interrupted update was completed: "
                          : "The interrupted update was rolled back: ") +
          std::to_string(recoverer.Moves()) + " files moved");
  return outcome;
}
