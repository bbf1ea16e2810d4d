// The update engine: the interface the update run drives, and the engine base
// with the resource masks, the move-aside step and the free-space check. The
// update parameters the application server hands out and the start of the
// updater by another program are the server side's (update/).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ProgressWindow.h"
#include "common/RunRecord.h"
#include "common/XMLUtils.h"

class TUpdateRun;
class TUpdaterTransaction;

// The NAME of each resource below the container "RESOURCE" of AData (the
// root of a resource list), in document order: with ARequiredOnly those
// whose REQUIRED is exactly "1", without it all of them. Empty when there is
// no container; a listed resource without NAME fails with the XMLPr message.
std::vector<std::string> ResourceNames(const TXMLNode& AData, bool ARequiredOnly);

// The identifier of IUpdateEngine, by which the programs that start the
// updater (StartUpdater) ask for the interface.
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
  // What the last Update did so far (files, bytes), also after it failed.
  virtual const TUpdateFigures& Figures() const = 0;
};

// The common base of the engines: the update's skeleton, which every engine
// shares (the run checked, the progress window shown and released, the
// transaction made, committed, or rolled back on any error), with what
// differs supplied by the engine (PrepareUpdate, StageChanges). Created and
// used on the main thread.
class TUpdateEngine : public IUpdateEngine {
 public:
  // An engine of ARun (UpdateRun.h; not owned, it outlives the engine),
  // which updates the run's installation folder and reads nothing of it
  // before the run has begun (HasChanges and Update fail with
  // platform::Exception until then). AResourceList is the resource list's
  // XML text (the updater's parameters hold it); fails with its XML error.
  // Reads and takes nothing else.
  TUpdateEngine(TUpdateRun& ARun, const std::string& AResourceList);

  // FResNames: the required resources of the list, in document order.
  std::vector<std::string> GetResourceNames() override { return FResNames; }
  // Nothing to prepare or end for the base.
  void BeginUpdate() override {}
  void EndUpdate() override {}
  // The base has no source to pass on: "".
  std::string GetEngineParams() override { return {}; }
  // FFigures: counted by the engines' Update from its start.
  const TUpdateFigures& Figures() const override { return FFigures; }
  // One update of the named resources: fails with platform::Exception before
  // the run has begun; FFigures start anew; PrepareUpdate reads what the
  // update will do (nothing changes yet), then the progress window of the
  // run is shown when the plan asks for one ("Обновление файлов программы",
  // status "Процесс обновления..", its bar's range the plan's steps when
  // known), a transaction of the run is made, StageChanges stages every
  // change and the transaction commits. Any error of the staging or the
  // commit rolls the transaction back and is raised. On every way out
  // EndUpdateWork runs and the window is released.
  void Update(const std::vector<std::string>& names) final;

  // The unique non-empty PATH masks of the named resources (names without
  // regard to case), in document order. Fails with the missing-child error
  // when the list lacks "RESOURCE" or a named resource lacks "ITEM".
  std::vector<std::string> GetResourceMasks(const std::vector<std::string>& names) const;
  // Moves an existing file aside to path + ".~del" (a stale one is deleted
  // first; the move is journaled before it is made) in up to three attempts
  // with pauses of one half, one and one and a half steps of the run's wait
  // policy, and records it as actDelete in the run's open transaction (a
  // move without one is not recorded). A symbolic link is moved as itself,
  // also one that leads nowhere. Nothing for a missing file or a folder.
  // Fails with ENError "Не удалось обновить файл: <path>" (logged).
  void MoveAsideForReplace(const std::string& path);
  // Fails with ENError "Недостаточно места на диске в папке <folder>:
  // <what> нужно <n> байт, свободно <free> байт" (logged) when the file
  // system of AFolder has fewer than ANeed bytes free (AWhat names what
  // needs them: "обновлению", "части файла <name>"). A free space that
  // cannot be read is logged and not checked (the writes will tell).
  static void CheckFreeSpace(const std::string& AFolder, int64_t ANeed, const std::string& AWhat);
  // The allocation unit of the file system of AFolder (what a file of one
  // byte takes); 4096 when it cannot be read (logged).
  static int64_t AllocationUnit(const std::string& AFolder);
  // ABytes rounded up to whole allocation units of AUnit.
  static int64_t WholeUnits(int64_t ABytes, int64_t AUnit) {
    return (ABytes + AUnit - 1) / AUnit * AUnit;
  }
  // The installation folder this engine updates, with a trailing "/".
  const std::string& ExePath() const { return FExePath; }

  // The folder of the running program with a trailing "/".
  static std::string GetExePath();
  // The first entry of Pathes (split at ";" and blanks; double quotes keep
  // them) that names an existing folder, as written (trimmed). None: logs
  // "Ни один путь из списка <Pathes> не доступен. " and raises it as ENError
  // when RaiseException, else returns "".
  static std::string LookupPath(const std::string& Pathes, bool RaiseException);

 protected:
  // What an update will do, as PrepareUpdate found it.
  struct TUpdatePlan {
    bool ShowWindow = true;  // show the run's progress window (when it has one)
    int WindowSteps = 0;     // the window bar's range at first; 0: left as it is
  };
  // Reads what the update of the named resources will do, before anything
  // changes and before the window shows. Fails with the engine's errors.
  virtual TUpdatePlan PrepareUpdate(const std::vector<std::string>& names) = 0;
  // Stages every change of the update in ATransaction (the run's open one),
  // showing its progress on AWindow (null: none is shown). Fails with the
  // engine's errors; the skeleton then rolls back.
  virtual void StageChanges(TUpdaterTransaction& ATransaction,
                            const std::shared_ptr<IProgressWindow>& AWindow) = 0;
  // Lets go of what PrepareUpdate and StageChanges held; runs on every way
  // out of Update. Never fails.
  virtual void EndUpdateWork() {}
  // The run's open transaction; fails with platform::Exception when none is.
  TUpdaterTransaction& Transaction() const;

  TUpdateRun& FRun;
  std::string FExePath;
  TXMLNode FResData;
  std::vector<std::string> FResNames;
  TUpdateFigures FFigures;
};
