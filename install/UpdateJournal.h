// The durable journal of an update transaction, from which the recovery
// (UpdateRecovery.h) brings back an installation folder that an interrupted
// update (a crash, a kill, a power loss) left half done, and the reading of
// a journal on disk for it. The journal is a hidden file of the installation
// folder, so that it travels with the folder and two installations never
// share one. It holds, as checksummed records appended in order: the files
// about to be moved aside and the unfinished staged files about to be
// written while new content is staged, then the whole list of staged files
// and the start of the commit, and the start of a rollback that follows a
// commit. A commit or rollback that ends removes it.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileOps.h"

// Suffixes of staged files; all are five characters long. New content is
// written under the unfinished name (target + kPartSuffix), which no run
// ever takes, and gets the staged name (target + kNewSuffix), which a later
// run may take, only once it is complete in every respect (bytes, size,
// mode, time) and on stable storage. A file from the server that a failed
// run had received only in part keeps the bytes received in order under the
// name target + kCutSuffix, given once they are on stable storage: its size
// tells where a later run resumes it, and the whole file's CRC-32 decides.
inline constexpr char kNewSuffix[] = ".~new";
inline constexpr char kDelSuffix[] = ".~del";
inline constexpr char kPartSuffix[] = ".~prt";
inline constexpr char kCutSuffix[] = ".~cut";

// The journal's file name in the installation folder. No update lists,
// compares, sends or deletes it.
inline constexpr char kJournalFileName[] = ".updater.journal";

// The name of the installation's lock file (InstallationLock.h), in the
// installation folder beside the journal and, like it, never listed,
// compared, sent, copied or deleted by an update.
inline constexpr char kLockFileName[] = ".updater.lock";

// True when a name of the installation folder's own level is one of the
// folder's own files, the journal or the lock file (without regard to case,
// as names find files).
bool IsInstallationOwnFile(const std::string& AName);

// What a staged file stands for: new content to move into place, or an old
// file moved aside to be deleted.
enum TActionUpdate { actCopy = 0, actDelete = 1 };

// One staged file of a journal: its path relative to the installation folder
// ("/" between parts) and its action.
struct TJournalEntry {
  std::string Name;
  TActionUpdate Action = actCopy;
  bool operator==(const TJournalEntry&) const = default;
};

// What an unfinished staged file held when it was written complete: the
// recovery keeps it for a later run only when it still holds exactly that.
struct TFinishedFile {
  uint32_t CRC = 0;  // CRC-32 of the content
  int64_t Size = 0;
  timespec MTime{};
  unsigned Mode = 0;  // permission bits
  bool operator==(const TFinishedFile& AOther) const {
    return CRC == AOther.CRC && Size == AOther.Size && MTime.tv_sec == AOther.MTime.tv_sec &&
           MTime.tv_nsec == AOther.MTime.tv_nsec && Mode == AOther.Mode;
  }
};

// How far the interrupted transaction of a journal had come.
enum class TJournalState {
  Staging,     // files staged and moved aside; no commit begun
  Committing,  // the commit had begun: every staged file is to go into place
  RollingBack  // a rollback after a begun commit had begun
};

// What a journal on disk says, read up to its last whole record.
struct TJournalContent {
  TJournalState State = TJournalState::Staging;
  std::vector<TJournalEntry> Planned;             // files about to be moved aside
  std::vector<std::string> Unfinished;            // unfinished staged files (relative, ".~prt")
  std::map<std::string, TFinishedFile> Finished;  // of them, those written complete
  std::vector<TJournalEntry> Listed;              // the staged files as the commit began
};

// The journal file of a transaction in one installation folder. Created on
// first use, never through a link, readable and writable by every user who
// may write the folder (as the lock file: TFileWriter::SharedExclusive), so
// that any of them may recover what an interrupted run left; main thread
// only. Failures raise ENError "Не удалось записать журнал обновления:
// <path>" after logging the system's error.
class TUpdateJournal {
 public:
  // The journal of AFolder (not created yet).
  explicit TUpdateJournal(const std::string& AFolder);
  // Records files (full paths inside the folder) about to be moved aside and
  // unfinished staged files (full paths, ".~prt") about to be written, each
  // once, and flushes the records before returning.
  void Plan(const std::vector<TJournalEntry>& AEntries,
            const std::vector<std::string>& AUnfinished = {});
  // Records, without a flush, what the unfinished staged file (full path)
  // held when it was written complete. A crash may lose the record.
  void Finished(const std::string& AFullName, const TFinishedFile& AFile);
  // Records every staged file (full paths) and the start of the commit, and
  // flushes before returning; the commit may then begin.
  void BeginCommit(const std::vector<TJournalEntry>& AEntries);
  // Records the start of a rollback after a begun commit, with every staged
  // file (full paths), and flushes.
  void BeginRollback(const std::vector<TJournalEntry>& AEntries);
  // True once BeginCommit has recorded the start of the commit.
  bool Committing() const { return FCommitting; }
  // Removes the journal this object created: the transaction is over. A
  // failure is logged; the next recovery finds the finished work done.
  void Finish();
  // The journal's full path.
  const std::string& Path() const { return FPath; }

 private:
  void Append(const std::string& records, bool AFlush = true);
  std::string Relative(const std::string& AFullName) const;
  std::string FFolder;
  std::string FPath;
  std::unique_ptr<platform::TFileWriter> FWriter;
  std::set<std::string> FPlanned;
  bool FCommitting = false;
  bool FListed = false;
};

// The journal of an installation folder as its records say, up to the last
// whole record (a torn or damaged tail is left out). Fails with ENError when
// the file cannot be read or is no journal of this program.
TJournalContent ReadJournal(const std::string& AFolder);
