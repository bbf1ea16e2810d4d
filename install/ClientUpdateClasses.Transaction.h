// The update transaction: stages every file change of a run (new content
// written under an unfinished name, ".~prt", old files moved aside as
// ".~del") and commits or rolls back the whole set, journaled so that an
// interrupted run can be finished or undone. New content that a rollback
// keeps for a later run gets its staged name (".~new") once it is complete
// and on stable storage.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/ClientUpdateUtils.h"
#include "install/InstallationLock.h"
#include "install/UpdateJournal.h"

// The journal of one run's staged changes, reached through class operations
// on the program-wide instance. Staged names are kept exactly as spelt (two
// files whose names differ in case are two files). When a journal folder is
// set (RecoverInstallation), the instance keeps a durable journal there
// (UpdateJournal.h), so that an interrupted run can be rolled back or forward
// at the next start. Main thread only; not locked.
class TUpdaterTransaction {
 public:
  // Frees any instance and creates a new, empty one, which holds the lock of
  // the journal folder (InstallationLock.h) while it lives, making the folder
  // first when it is missing (a first installation); recovers the folder
  // first when an interrupted transaction left its journal there. Fails as
  // making the folder (EOSError), taking the lock (EInstallationBusy while
  // another process holds it) and RecoverInstallation do.
  static void GlobalInitInstance();
  // Frees the instance (staged files stay on disk) and its hold of the lock.
  static void GlobalFreeInstance();
  // Records the staged file (full path with suffix); the first action
  // recorded for a name wins. Nothing without an instance.
  static void GlobalAddChange(const std::string& AFileName, TActionUpdate AAction);
  // Journals files about to be moved aside (full paths with ".~del") and
  // unfinished staged files about to be written (full paths with ".~prt"),
  // before either is made, so that a crash right after can be undone. Names
  // already journaled cost nothing. Nothing without an instance; without a
  // journal the unfinished names are still kept for the rollback. Fails
  // with ENError when the journal cannot be written.
  static void GlobalPlanChanges(const std::vector<std::string>& AFileNames);
  // Records a staged file written complete (bytes, size, mode, time final)
  // under its unfinished name APart (target + ".~prt", planned before) as a
  // change of actCopy under that name: the commit moves it into place from
  // there, after flushing it; a rollback flushes it and gives it its staged
  // name (target + ".~new"), which a later run takes. With ACRC (its CRC-32;
  // -1 when it is not known) the journal notes, without a flush, what the
  // file holds (size, time, mode, CRC-32), so that the recovery after a
  // crash can tell it whole and keep it for a later run (else it removes
  // it). Nothing without an instance; fails with ENError when the journal
  // cannot be written.
  static void GlobalAddFinished(const std::string& APart, int64_t ACRC = -1);
  // When the staged file AStaged (".~new") of this run is complete under its
  // unfinished name, flushes it and gives it its staged name now, so that it
  // can be looked at there (another spelling of its name is about to be
  // fetched). Fails with ENError "Не удалось скопировать файл: <target>"
  // (logged) when it cannot be flushed or renamed.
  static void GlobalStageNow(const std::string& AStaged);
  // Flushes every staged file (the unfinished files of this run, the staged
  // files of an earlier one), every folder of a staged name and each folder
  // above it up to the journal's, so that the folders the update created
  // are there for good; journals the list and the start of the commit
  // (flushed), then moves every staged file into place (fails with ENError
  // "Не удалось скопировать файл: <target>", logged, leaving the rest
  // untouched; a staged file that cannot be flushed fails so before any
  // move), flushes the folders again and deletes every ".~del"; a file that
  // cannot be deleted then is logged and left for the next run. The folders
  // of the deleted files are flushed before the journal goes. Creates an
  // empty instance when there is none.
  static void GlobalCommitChanges();
  // Journals the rollback when a commit had begun, then undoes what was done
  // in the reverse order of its doing: every committed target back under
  // ".~new", then every ".~del" back under its target, the last moved first
  // (a file moved aside onto the name another had been moved aside to comes
  // back before that other). Complete unfinished files take their staged
  // names (flushed first) for a later run; what is left unfinished is
  // removed. The folders are flushed before the journal goes. Never fails
  // because of a file operation (a step that fails is logged with its file,
  // and the journal stays for the recovery at the next start). Creates an
  // empty instance when there is none.
  static void GlobalRollbackChanges();
  // The staged names and actions, in commit order (for tests and the log).
  static std::vector<std::pair<std::string, TActionUpdate>> GlobalChanges();
  // Turns the flushes and the journal off (true: on, the default). For
  // measuring what they cost; the program never turns them off.
  static void GlobalSetDurable(bool ADurable);
  // Whether the flushes and the journal are on.
  static bool GlobalDurable();

 private:
  using TList = std::map<std::string, TActionUpdate>;  // by exact name
  void CommitChanges();
  void RollbackChanges();
  bool Name(const std::string& APart, bool AFlush);
  void FlushStaged() const;
  void RemoveUnfinished(std::set<std::string>& AFolders) const;
  std::vector<TJournalEntry> Entries() const;
  TList FChangesList;                         // staged names
  std::vector<std::string> FRecorded;         // the staged names in the order recorded
  std::vector<std::string> FCommitedChanges;  // targets moved into place, in that order
  std::set<std::string> FFinished;            // complete unfinished files not yet moved or named
  std::set<std::string> FUnfinished;          // every unfinished name planned or written
  bool FFlushed = false;                      // every staged file flushed for the commit
  std::unique_ptr<TUpdateJournal> FJournal;   // none without a journal folder
  std::unique_ptr<TInstallationLock> FLock;   // the journal folder's; none without one
};
