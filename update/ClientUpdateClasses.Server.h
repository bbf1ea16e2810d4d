// The engine that updates the installation from the application server over
// its task protocol: the local files of the resources go out with size, time
// and CRC-32, the server answers which files to copy and which to delete, and
// each file to copy comes back in base64 parts, streamed into its staged
// ".~new" file under the update transaction. When the server names a separate
// update server, the run goes to a session of its own with that server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/XMLUtils.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateUtils.h"
#include "update/ClientUpdateClasses.ServerFetch.h"

class TNServer;
class TTransferProgress;

// The wire name of a file the server named, made safe: a leading "\",
// doubled "\" and "." parts removed, "/" taken as "\". Fails with ENError
// (logged) for a name that is empty, drive-qualified, a network path, begins
// with "/" or has a ".." part, for the update journal of the installation's
// root in any letter case (names find files without regard to case), which
// no update may replace or remove, and for a name ending in a suffix of the
// transaction's staged files (".~new", ".~del", any letter case).
std::string SafeServerFileName(const std::string& AName);

class TUpdateFromServer : public TUpdateEngine {
 public:
  // An engine of ARun on AServer, the application server's session (not
  // owned; it outlives the engine); ARun and AResourceList as for the base.
  TUpdateFromServer(TUpdateRun& ARun, const std::string& AResourceList, TNServer& AServer);
  // Ends a switch to the update server that EndUpdate did not.
  ~TUpdateFromServer() override;

  // Logs "Update from server..." and, when the parameters name an update
  // server, opens a session to it that serves the run until EndUpdate. Fails
  // with that session's errors, before anything on disk changes.
  void BeginUpdate() override;
  // Frees the update server's session (logged); the run is the application
  // server's again. Nothing when no switch happened.
  void EndUpdate() override;
  // Sends the comparison for all required resources; true when the reply
  // holds a FILE element. Nothing on disk changes. Fails as CompareFiles,
  // and as Update for a reply nested too deep.
  bool HasChanges() override;
  // Update (the engine base's) compares, then fetches and deletes what the
  // reply says under one transaction (the deletions after the copies), with
  // the progress window of the run when there is anything to do; the
  // session's FilesInFlight files are fetched at once, up to its
  // PartsInFlight parts of each. On any error rolls
  // back and raises it, the files still in progress abandoned (complete
  // staged files stay for a later run). Fails with ENError (logged) for a
  // reply nested deeper than 256 elements and for a name it refuses (unsafe,
  // or below a link of the installation), before anything on disk changes.
  using TUpdateEngine::Update;

  // Sends the comparison request for the named resources and returns the
  // root element of the reply (warnings and hints shown and removed). Fails
  // as AddLocalFiles and with the task's errors.
  TXMLNode CompareFiles(const std::vector<std::string>& names);
  // Appends a FILE entry (NAME, SIZE, TIME, CRC) per local file of the masks
  // to the container, in the list's order. Fails with ENError "Указанный
  // путь: <folder> не доступен. " (logged) when the installation folder is
  // missing, and with EOSError when a file cannot be read.
  void AddLocalFiles(const std::vector<std::string>& masks, const TXMLNode& AContainer);

 protected:
  // Sends the comparison; the plan: the window when the reply names files,
  // a step of its bar per entry.
  TUpdatePlan PrepareUpdate(const std::vector<std::string>& names) override;
  // Fetches the copies (several files at once) and moves aside the
  // deletions after them.
  void StageChanges(TUpdaterTransaction& ATransaction,
                    const std::shared_ptr<IProgressWindow>& AWindow) override;
  void EndUpdateWork() override;

 private:
  // Journals at once every file the reply's entries will move aside and
  // every unfinished staged file they will write. Fails with ENError
  // (logged) for a name the run refuses and when the journal cannot be
  // written.
  void PlanStaging(const std::vector<pugi::xml_node>& AFiles);
  // Makes ready to fetch the file: its folder made, the file it replaces
  // moved aside; a staged file an earlier run completed is taken and
  // recorded, otherwise the fetch is started on AFetcher. Fails as
  // TServerFileFetcher::Finish and with ENError for an unsafe name and for
  // a name that is a folder of the installation (before anything is fetched).
  void StartDownload(TServerFileFetcher& AFetcher, const std::string& AName, uint32_t ACRC);
  // The session's number of files fetched at once, logged with its parts in
  // flight and its transport.
  int FilesInFlight();
  TInstallPathResolver& Resolver();
  // The session the run's requests go to: the update server's while
  // switched, otherwise the application server's.
  TNServer& Session();
  // The process's umask, read once per engine.
  unsigned Umask();

  TNServer& FServer;                                // the application server's session
  std::unique_ptr<TNServer> FUpdateServer;          // the update server's session while switched
  std::unique_ptr<TInstallPathResolver> FResolver;  // folders resolved during one run
  std::unique_ptr<TTransferProgress> FProgress;     // the figures of the run in Update
  TXMLNode FReply;                                  // the comparison's reply in Update
  std::vector<pugi::xml_node> FFiles;               // its entries
  int FUmask = -1;                                  // -1 until read
};
