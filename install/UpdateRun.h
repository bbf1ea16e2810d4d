// One update run of an installation folder, from its first look at the
// folder to its end: what the run is given (the folder, whether its changes
// are made durable, the progress window it shows, how long its waits step),
// the installation's lock it holds meanwhile, the recovery of an interrupted
// update as its first step, and the transaction of each update it makes.
#pragma once

#include <memory>
#include <string>

#include "common/ProgressWindow.h"
#include "common/WaitStep.h"
#include "install/UpdateRecovery.h"

class TInstallationLock;
class TUpdaterTransaction;

// What an update run is given.
struct TUpdateRunSettings {
  // The installation folder to update; "" for the running program's own
  // folder.
  std::string Installation;
  // Whether the transaction keeps its journal and flushes what a later run
  // trusts (true); off only to measure what that costs.
  bool Durable = true;
  // Makes the run's progress window (shown while files change, released at
  // the end); empty: none is shown.
  TProgressSink Progress;
  // How long one step of the run's waits is (the pauses between attempts to
  // move a file aside).
  TWaitPolicy Wait;
};

// An update run. Its engines and its transaction refer to it: it outlives
// them. Main thread only.
class TUpdateRun {
 public:
  // A run with the settings; reads and takes nothing yet.
  explicit TUpdateRun(TUpdateRunSettings ASettings);
  // Lets the installation's lock go.
  ~TUpdateRun();
  TUpdateRun(const TUpdateRun&) = delete;
  TUpdateRun& operator=(const TUpdateRun&) = delete;

  // The run's first step, before anything of the installation is read:
  // takes the installation's lock (InstallationLock.h), held until the run
  // ends, so that no other update is at work meanwhile, and finishes or
  // undoes an update a crash interrupted (RecoverInstallation), so that the
  // run starts from a whole tree. A folder that does not exist yet (a first
  // installation) is neither locked nor recovered. Fails as taking the lock
  // (EInstallationBusy while another process holds it) and
  // RecoverInstallation do; the run has then not begun and holds nothing.
  // Fails with platform::Exception when the run has begun already.
  TRecovery Begin();
  // True once Begin has succeeded.
  bool Begun() const { return FBegun; }
  // Fails with platform::Exception "The update run of <folder> has not
  // begun: ..." unless Begin has succeeded: nothing may read or change the
  // installation before its lock is held and an interrupted update is
  // finished.
  void CheckBegun() const;

  // The installation folder, with a trailing "/".
  const std::string& Installation() const { return FInstallation; }
  // Whether the transactions journal and flush.
  bool Durable() const { return FSettings.Durable; }
  // The maker of the run's progress window (empty: none).
  const TProgressSink& Progress() const { return FSettings.Progress; }
  // The run's wait policy.
  const TWaitPolicy& Wait() const { return FSettings.Wait; }

  // The transaction open now (UpdaterTransaction registers itself); null
  // when none is.
  TUpdaterTransaction* Transaction() const { return FTransaction; }

 private:
  friend class TUpdaterTransaction;
  // Holds the installation's lock for the rest of the run, making the
  // folder first when it is missing (a first installation: the folder the
  // run would make for its first file is made now, so that the run holds
  // its lock before it writes). Fails as making the folder (EOSError) and
  // taking the lock do.
  void HoldLock();

  TUpdateRunSettings FSettings;
  std::string FInstallation;  // with a trailing "/"
  std::unique_ptr<TInstallationLock> FLock;
  TUpdaterTransaction* FTransaction = nullptr;
  bool FBegun = false;
};
