// The update machinery: the transaction that stages every file change of a
// run (new content as ".~new", old files moved aside as ".~del") and commits
// or rolls back the whole set; the engine interface the update run drives;
// the engine base with the resource masks and the move-aside step; and the
// engine that brings the installation into line with a shared folder.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/XMLUtils.h"
#include "update/ClientUpdateUtils.h"
#include "update/UpdateJournal.h"

class TNServer;

// The journal of one run's staged changes, reached through class operations
// on the program-wide instance. Staged names are kept exactly as spelt (two
// files whose names differ in case are two files). When a journal folder is
// set (RecoverInstallation), the instance keeps a durable journal there
// (UpdateJournal.h), so that an interrupted run can be rolled back or forward
// at the next start. Main thread only; not locked.
class TUpdaterTransaction {
 public:
  // Frees any instance and creates a new, empty one; recovers the journal
  // folder first when an interrupted transaction left its journal there
  // (fails as RecoverInstallation).
  static void GlobalInitInstance();
  // Frees the instance (staged files stay on disk).
  static void GlobalFreeInstance();
  // Records the staged file (full path with suffix); the first action
  // recorded for a name wins. Nothing without an instance.
  static void GlobalAddChange(const std::string& AFileName, TActionUpdate AAction);
  // Journals files (full paths with ".~del") about to be moved aside, before
  // the move, so that a crash right after it can be undone. Names already
  // journaled cost nothing. Nothing without an instance or journal. Fails
  // with ENError when the journal cannot be written.
  static void GlobalPlanChanges(const std::vector<std::string>& AFileNames);
  // Flushes every staged file and the folders of all staged names, journals
  // the list and the start of the commit (flushed), then moves every ".~new"
  // into place (fails with ENError "Не удалось скопировать файл: <target>",
  // logged, leaving the rest untouched; a staged file that cannot be flushed
  // fails so before any move), flushes the folders again and deletes every
  // ".~del"; a file that cannot be deleted then is logged and left for the
  // next run. Creates an empty instance when there is none.
  static void GlobalCommitChanges();
  // Journals the rollback when a commit had begun, then undoes what was done
  // in the reverse order of its doing: every committed target back under
  // ".~new", then every ".~del" back under its target, the last moved first
  // (a file moved aside onto the name another had been moved aside to comes
  // back before that other). Never fails because of a file operation (a
  // step that fails is logged with its file, and the journal stays for the
  // recovery at the next start). Creates an empty instance when there is
  // none.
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
  void FlushStaged() const;
  std::vector<TJournalEntry> Entries() const;
  TList FChangesList;                         // staged names
  std::vector<std::string> FRecorded;         // the staged names in the order recorded
  std::vector<std::string> FCommitedChanges;  // targets moved into place, in that order
  std::unique_ptr<TUpdateJournal> FJournal;   // none without a journal folder
};

// The identifier of IUpdateEngine.
inline constexpr char IID_IUpdateEngine[] = "{8782DE51-506C-4A0F-BD16-A5AE8F2CF70B}";

// An update source as the update run drives it; operations in slot order.
class IUpdateEngine {
 public:
  virtual ~IUpdateEngine() = default;
  // The names of the required resources.
  virtual std::vector<std::string> GetResourceNames() = 0;
  // Prepares the source (a session to an update server, for example).
  virtual void BeginUpdate() = 0;
  // Ends what BeginUpdate began; called also after a failed Update.
  virtual void EndUpdate() = 0;
  // True when an update would change a file; changes nothing on disk.
  virtual bool HasChanges() = 0;
  // Brings the files of the named resources into line with the source, under
  // one transaction: on failure nothing has changed and the error is raised.
  virtual void Update(const std::vector<std::string>& names) = 0;
  // Command-line text that makes a started updater use the same source.
  virtual std::string GetEngineParams() = 0;
};

// The common base of the engines. Created and used on the main thread.
class TUpdateEngine : public IUpdateEngine {
 public:
  // AExePath is the installation folder to update (the updater's own folder
  // when empty). Recovers the folder from an interrupted update first
  // (RecoverInstallation; fails as it does), so that every run starts from a
  // whole tree. Reads the resource list of TUpdaterParams::Instance(); fails
  // with its XML error.
  explicit TUpdateEngine(const std::string& AExePath = {});

  // FResNames: the required resources of the list, in document order.
  std::vector<std::string> GetResourceNames() override { return FResNames; }
  // Nothing to prepare or end for the base.
  void BeginUpdate() override {}
  void EndUpdate() override {}
  // The base has no source to pass on: "".
  std::string GetEngineParams() override { return {}; }

  // The unique non-empty PATH masks of the named resources (names without
  // regard to case), in document order. Fails with the missing-child error
  // when the list lacks "RESOURCE" or a named resource lacks "ITEM".
  std::vector<std::string> GetResourceMasks(const std::vector<std::string>& names) const;
  // Moves an existing file aside to path + ".~del" (a stale one is deleted
  // first; the move is journaled before it is made) in up to three attempts
  // with growing pauses, and records it as actDelete. A symbolic link is
  // moved as itself, also one that leads nowhere. Nothing for a missing
  // file or a folder. Fails with ENError "Не удалось обновить файл: <path>"
  // (logged).
  static void MoveAsideForReplace(const std::string& path);
  // Fails with ENError "Недостаточно места на диске в папке <folder>: не
  // хватает <n> байт" (logged) when the file system of AFolder has fewer
  // than ABytes bytes free. A free space that cannot be read is logged and
  // not checked (the writes will tell).
  static void CheckFreeSpace(const std::string& AFolder, int64_t ABytes);
  // The installation folder this engine updates, with a trailing "/".
  const std::string& ExePath() const { return FExePath; }

  // The folder of the running program with a trailing "/".
  static std::string GetExePath();
  // The first entry of Pathes (split at ";" and blanks; double quotes keep
  // them) that names an existing folder, as written (trimmed). None: logs
  // "Ни один путь из списка <Pathes> не доступен. " and raises it as ENError
  // when RaiseException, else returns "".
  static std::string LookupPath(const std::string& Pathes, bool RaiseException);
  // The command-line text StartUpdater passes: this program's switches,
  // "/ROOTPROCESS:<pid>", "/UPDATEMODE" unless interactive, the engine
  // parameters and "/UPDATEKIND:<effective kind>".
  static std::string UpdaterParamsText(bool AInteractive, const std::string& AEngineParams);
  // Starts "updater.exe" of GetExePath detached with UpdaterParamsText; the
  // result is not checked.
  static void StartUpdater(bool AInteractive, const std::string& AEngineParams);

  // Asks the session for the update parameters ("get_resource_description")
  // and stores those present and not empty in TUpdaterParams::Instance()
  // (warnings and hints of the reply are shown). Fails with the task's, the
  // XML and conversion errors; what was stored before a failure stays.
  // Main thread. (UpdateServerParams.cpp)
  static void LoadParamsFromServer(TNServer& AServer);
  // When TUpdaterParams names an update server (ConnectionIni): a new session
  // initialised from the merged connection settings and opened as "nobody",
  // owned by the caller through Server; true. False, Server untouched, when
  // none is named. Fails with the session's errors (Server then empty).
  static bool GetUpdateServerConnection(std::unique_ptr<TNServer>& Server);

 protected:
  std::string FExePath;
  TXMLNode FResData;
  std::vector<std::string> FResNames;
};

// Brings the installation into line with a shared folder holding a reference
// copy: new and changed files (size or time) are copied, files of the
// resources that the share no longer has are removed.
class TUpdateFromShare : public TUpdateEngine {
 public:
  // The share folder is normalised (NormalizePath); AExePath as for the base.
  explicit TUpdateFromShare(const std::string& AUpdatePath, const std::string& AExePath = {});
  // Compares over the masks of all required resources; nothing changes on
  // disk. False for an empty share path; fails as Update for a bad share.
  bool HasChanges() override;
  // Applies the comparison over the masks of the named resources under one
  // transaction, with the progress window when ProgressWindowEnabled; before
  // the first file is moved aside, checks that the installation's file
  // system holds the files to stage (CheckFreeSpace). Fails (after rolling
  // back) with ENError for a missing share, a share without "orblink.dll" or
  // without files of the resources, too little free space, a file that
  // cannot be copied or moved aside, or a staged file that cannot be moved
  // into place; other file-system failures (listing, folders) with
  // platform::Exception.
  void Update(const std::vector<std::string>& names) override;
  // "/UPDATESHAREPATH:<share>", quoted when the path needs it.
  std::string GetEngineParams() override;
  // The normalised share folder.
  const std::string& UpdatePath() const { return FUpdatePath; }

  // What the comparison asks of a file: copy it from the share or remove it.
  enum TFileAction { faCopy = 0, faRemove = 1 };
  // One file step: the relative name, the action, and what the comparison
  // already knows (the local file's actual path when there is one, the
  // share file's size and time for a copy).
  struct TFileStep {
    std::string Name;
    TFileAction Action = faCopy;
    std::string LocalPath;
    int64_t Size = 0;
    double Time = 0;
  };

 private:
  std::vector<TFileStep> Compare(const std::vector<std::string>& masks);
  bool StagedAlready(const TFileStep& file, const std::string& target) const;
  void ApplyFileStep(const TFileStep& file, TInstallPathResolver& resolver);
  std::string FUpdatePath;
  bool FIsUpdate = false;
};
