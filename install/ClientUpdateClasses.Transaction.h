// The update transaction: stages every file change of an update (new content
// written under an unfinished name, ".~prt", old files moved aside as
// ".~del") and commits or rolls back the whole set, journaled so that an
// interrupted update can be finished or undone. New content that a rollback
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
#include "install/UpdateJournal.h"
#include "install/UpdateRun.h"

// The journal of one update's staged changes, an object of its run
// (UpdateRun.h): made when the update begins to change files, committed or
// rolled back when it ends. Staged names are kept exactly as spelt (two files
// whose names differ in case are two files). A durable run's transaction
// keeps a durable journal in the installation folder (UpdateJournal.h), so
// that an interrupted update can be rolled back or forward at the next
// start. Main thread only.
class TUpdaterTransaction {
 public:
  // The transaction of ARun, which must have begun (TUpdateRun::Begin) and
  // have no other transaction open; it is the run's open one (Transaction())
  // while it lives. The run holds its installation's lock from now on at the
  // latest, making the folder first when it is missing (a first
  // installation); an interrupted transaction whose journal is there (a
  // rollback of this run that could not finish) is recovered first. Fails
  // with platform::Exception for a run not begun or one with an open
  // transaction, and as making the folder (EOSError), taking the lock
  // (EInstallationBusy while another process holds it) and
  // RecoverInstallation do.
  explicit TUpdaterTransaction(TUpdateRun& ARun);
  // A transaction that was neither committed nor rolled back is rolled back
  // (RollbackChanges): the staged files stay on disk, the installation is
  // as before.
  ~TUpdaterTransaction();
  TUpdaterTransaction(const TUpdaterTransaction&) = delete;
  TUpdaterTransaction& operator=(const TUpdaterTransaction&) = delete;

  // Records the staged file (full path with suffix); the first action
  // recorded for a name wins.
  void AddChange(const std::string& AFileName, TActionUpdate AAction);
  // Journals files about to be moved aside (full paths with ".~del") and
  // unfinished staged files about to be written (full paths with ".~prt"),
  // before either is made, so that a crash right after can be undone. Names
  // already journaled cost nothing. Without a journal the unfinished names
  // are still kept for the rollback. Fails with ENError when the journal
  // cannot be written.
  void PlanChanges(const std::vector<std::string>& AFileNames);
  // Records a staged file written complete (bytes, size, mode, time final)
  // under its unfinished name APart (target + ".~prt", planned before) as a
  // change of actCopy under that name: the commit moves it into place from
  // there, after flushing it; a rollback flushes it and gives it its staged
  // name (target + ".~new"), which a later run takes. With ACRC (its CRC-32;
  // -1 when it is not known) the journal notes, without a flush, what the
  // file holds (size, time, mode, CRC-32), so that the recovery after a
  // crash can tell it whole and keep it for a later run (else it removes
  // it). Fails with ENError when the journal cannot be written.
  void AddFinished(const std::string& APart, int64_t ACRC = -1);
  // When the staged file AStaged (".~new") of this update is complete under
  // its unfinished name, flushes it and gives it its staged name now, so
  // that it can be looked at there (another spelling of its name is about to
  // be fetched). Fails with ENError "Не удалось скопировать файл: <target>"
  // (logged) when it cannot be flushed or renamed.
  void StageNow(const std::string& AStaged);
  // Flushes every staged file (the unfinished files of this update, the
  // staged files of an earlier one), every folder of a staged name and each
  // folder above it up to the installation folder, so that the folders the
  // update created are there for good; journals the list and the start of
  // the commit (flushed), then moves every staged file into place (fails
  // with ENError "Не удалось скопировать файл: <target>", logged, leaving
  // the rest untouched; a staged file that cannot be flushed fails so
  // before any move), flushes the folders again and deletes every ".~del";
  // a file that cannot be deleted then is logged and left for the next run.
  // The folders of the deleted files are flushed before the journal goes.
  void CommitChanges();
  // Journals the rollback when a commit had begun, then undoes what was done
  // in the reverse order of its doing: every committed target back under
  // ".~new", then every ".~del" back under its target, the last moved first
  // (a file moved aside onto the name another had been moved aside to comes
  // back before that other). Complete unfinished files take their staged
  // names (flushed first) for a later run; what is left unfinished is
  // removed. The folders are flushed before the journal goes. Never fails
  // because of a file operation (a step that fails is logged with its file,
  // and the journal stays for the recovery at the next start).
  void RollbackChanges();
  // The staged names and actions, in commit order (for tests and the log).
  std::vector<std::pair<std::string, TActionUpdate>> Changes() const;

 private:
  using TList = std::map<std::string, TActionUpdate>;  // by exact name
  bool Name(const std::string& APart, bool AFlush);
  void FlushStaged() const;
  void RemoveUnfinished(std::set<std::string>& AFolders) const;
  std::vector<TJournalEntry> Entries() const;
  TUpdateRun& FRun;
  const std::string FFolder;                  // the installation folder, without a trailing "/"
  const bool FDurable;                        // journal and flushes
  TList FChangesList;                         // staged names
  std::vector<std::string> FRecorded;         // the staged names in the order recorded
  std::vector<std::string> FCommitedChanges;  // targets moved into place, in that order
  std::set<std::string> FFinished;            // complete unfinished files not yet moved or named
  std::set<std::string> FUnfinished;          // every unfinished name planned or written
  bool FFlushed = false;                      // every staged file flushed for the commit
  bool FEnded = false;                        // committed whole or rolled back
  std::unique_ptr<TUpdateJournal> FJournal;   // none without durability
};
