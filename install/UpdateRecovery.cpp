// Recovery of an installation folder from the journal of an interrupted
// update transaction (declared in UpdateRecovery.h).
#include "install/UpdateRecovery.h"

#include <cerrno>
#include <set>
#include <vector>

#include "common/BootLog.h"
#include "errors/NError.h"
#include "install/ClientUpdateUtils.h"
#include "install/InstallationLock.h"
#include "platform/Exceptions.h"
#include "platform/PathText.h"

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

std::string TargetOf(const std::string& staged) {
  return staged.substr(0, staged.size() - (sizeof kNewSuffix - 1));
}

class TRecoverer {
 public:
  explicit TRecoverer(std::string AFolder) : FFolder(std::move(AFolder)) {}

  // Commit not begun (or undone): what was moved aside goes back; with
  // ACommitted, targets the commit put in place go back under their staged
  // names (".~new") first. Both in the reverse order of the doing: the commit's moves in the
  // reverse order of the list, the moves aside in the reverse order of their
  // plans (each planned just before it was made). Staged ".~new" files stay
  // for the next run.
  void RollBack(const TJournalContent& journal, bool ACommitted) {
    std::set<std::string> replaced;  // targets of the files moved aside
    for (const TJournalEntry& entry : journal.Listed)
      if (entry.Action == actDelete) replaced.insert(TargetOf(Full(entry.Name)));
    if (ACommitted)
      for (auto entry = journal.Listed.rbegin(); entry != journal.Listed.rend(); ++entry) {
        if (entry->Action != actCopy || ThroughLink(entry->Name)) continue;
        const std::string staged = Source(*entry), target = TargetOf(staged);
        const TPair pair = Look(staged, target);
        // The target of a replaced file holds the new content only while
        // the old one is still moved aside (the rollback puts the new one
        // back before the old one, and a file that never went into place
        // may be gone). That content was on the disk before the commit
        // began: it goes back under its staged name, for a later run.
        if (pair == TPair::TargetOnly &&
            (!replaced.count(target) || platform::GetLinkStatus(target + kDelSuffix).Exists))
          Move(target, target + kNewSuffix);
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
      const std::string staged = Source(entry);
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
      const std::string staged = Source(entry), target = TargetOf(staged);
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
        FFolders.insert(platform::FolderOf(staged));
        BootLog("Recovery deleted " + staged);
      } catch (const platform::EOSError& e) {
        BootLog("Recovery cannot delete " + staged + ": " + e.Message);  // harmless leftover
      }
    }
  }

  // Unfinished staged files are never taken as they are: one the commit
  // listed (flushed before it began, so whole on the disk) when the commit is
  // rolled back, and one the journal says was written complete that still
  // holds exactly that (size, time, mode, CRC-32: what a kill leaves, where a
  // power loss may have lost some of it), get their staged names for a later
  // run, after a flush; every other is removed. AOutcome: what was done with
  // the commit (a listed one left after a roll forward stays for the next
  // attempt).
  void KeepOrRemoveUnfinished(const TJournalContent& journal, TRecovery AOutcome) {
    const bool commitBegun = journal.State != TJournalState::Staging;
    std::set<std::string> names(journal.Unfinished.begin(), journal.Unfinished.end()), listed;
    for (const TJournalEntry& entry : journal.Listed)
      if (entry.Action == actCopy && entry.Name.ends_with(kPartSuffix)) listed.insert(entry.Name);
    names.insert(listed.begin(), listed.end());
    std::vector<std::string> keep;
    for (const std::string& name : names) {
      if (ThroughLink(name)) continue;
      const std::string path = Full(name);
      if (!platform::GetLinkStatus(path).Exists) continue;
      if (AOutcome == TRecovery::RolledForward && listed.count(name)) continue;
      const auto finished = journal.Finished.find(name);
      if ((commitBegun && listed.count(name)) ||
          (finished != journal.Finished.end() && Holds(path, finished->second)))
        keep.push_back(path);
      else
        Remove(path, "the unfinished");
    }
    const size_t failed = platform::FlushFiles(keep);
    if (failed < keep.size())
      BootLog(platform::MakeOSError("Cannot flush " + keep[failed], errno).Message);
    for (const std::string& path : keep) {
      const std::string staged = TargetOf(path) + kNewSuffix;
      if (failed < keep.size()) {
        Remove(path, "the unfinished");
        continue;
      }
      if (platform::GetLinkStatus(staged).Exists) Remove(staged, "the stale");
      Move(path, staged);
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

  // Where the new content of a listed copy is: under its listed name, or,
  // for one listed under its unfinished name that a rollback has moved back
  // and given its staged name since, under that name. (No other staged file
  // of its target is there while a commit runs: one a run does not take is
  // removed before the run writes its own.)
  std::string Source(const TJournalEntry& AEntry) const {
    std::string listed = Full(AEntry.Name);
    if (!listed.ends_with(kPartSuffix) || platform::GetLinkStatus(listed).Exists) return listed;
    const std::string staged = TargetOf(listed) + kNewSuffix;
    return platform::GetLinkStatus(staged).Exists ? staged : listed;
  }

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
      FFolders.insert(platform::FolderOf(from));
      FFolders.insert(platform::FolderOf(to));
      ++FMoves;
      BootLog("Recovery moved " + from + " to " + to);
      return;
    }
    BootLog("Recovery cannot move " + from + " to " + to + ": " +
            platform::MakeOSError("", errno).Message);
    FOk = false;
  }

  // True when the file at path is a regular file that holds exactly what
  // AFile says.
  static bool Holds(const std::string& path, const TFinishedFile& AFile) {
    const platform::TFileStatus status = platform::GetLinkStatus(path);
    if (!status.IsRegular ||
        !(TFinishedFile{AFile.CRC, status.Size, status.MTime, status.Mode} == AFile))
      return false;
    try {
      platform::TFileReader reader(path, false);
      std::vector<char> buffer(1 << 20);
      uint32_t crc = 0;
      for (size_t n; (n = reader.Read(buffer.data(), buffer.size())) > 0;)
        crc = BufferCRC32(crc, buffer.data(), n);
      return crc == AFile.CRC;
    } catch (const platform::EOSError& e) {
      // Another user's, private to them: not reusable by this one.
      BootLog("The unfinished staged file " + path + " is not reusable: " + e.Message);
      return false;
    }
  }

  // Removes a file the journal names (what it is for the log); a failure is
  // logged and fails the recovery.
  void Remove(const std::string& path, const char* what) {
    if (platform::DeleteFile(path)) {
      FFolders.insert(platform::FolderOf(path));
      BootLog(std::string("Recovery removed ") + what + " " + path);
      return;
    }
    BootLog(std::string("Recovery cannot remove ") + what + " " + path + ": " +
            platform::MakeOSError("", errno).Message);
    FOk = false;
  }

  // Removes one of two names of the same file; the content stays.
  void Unlink(const std::string& name) {
    if (platform::DeleteFile(name)) {
      FFolders.insert(platform::FolderOf(name));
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
  if (!lock.Held()) return TRecovery::Nothing;  // no folder: nothing to recover
  const std::string folder = platform::TidyPath(AInstallFolder);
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
  recoverer.KeepOrRemoveUnfinished(journal, outcome);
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
