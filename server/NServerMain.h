// The session with the application server: the program's single gateway to
// it. A session holds its transport, the state of the user's session on the
// server and the compression and interaction settings, and passes requests to
// the transport.
//
// States: Created (no transport) -> Initialized (transport held) -> Active
// (session open, SessionID valid). Session set-up moves between them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateTime.h"
#include "server/NServerIntf.h"

// A session. A plain object: its owner frees it. The request operations may
// be called from job threads and the main thread at once (the session holds
// no lock; the transports accept concurrent requests); everything else runs
// on the main thread.
class TNServer {
 public:
  // No transport, no session; Interactive false, both compressions on.
  TNServer() = default;
  TNServer(const TNServer&) = delete;
  TNServer& operator=(const TNServer&) = delete;

  // True when a transport is held.
  bool Initialized() const { return FIntf != nullptr; }
  // True while a session is open.
  bool Active() const { return FActive; }
  // The server's identifier of the open session; 0 when none.
  int64_t SessionID() const { return FSessionID; }
  // Login name of the open session.
  const std::string& UserName() const { return FUserName; }
  // Budget chosen at login.
  int64_t Budget_ID() const { return FBudget_ID; }
  // Work date given at login.
  platform::TDateTime WorkDate() const { return FWorkDate; }
  // True when request bodies may be compressed.
  bool ClientCompression() const { return FClientCompression; }
  // True when the server may compress its replies.
  bool ServerCompression() const { return FServerCompression; }
  // The transport's mode ("HTTP" or "CORBA"); "" when there is no transport.
  std::string ConnectionMode() const;
  // The "Interactive" setting.
  bool Interactive() const { return FInteractive; }
  // Changes the "Interactive" setting.
  void SetInteractive(bool AValue) { FInteractive = AValue; }

  // Fails with "Server connection is not initialized" when no transport is held.
  void CheckInit() const;
  // Fails with "Server connection not active" when no session is open.
  void CheckActive() const;
  // Fails with "Server connection already active" when a session is open.
  void CheckInactive() const;

  // Takes the interactive lock (one user prompt at a time): true when the
  // depth was 0 and is now 1; false, changing nothing, when it is held.
  // Main thread only.
  bool AcquireInteractive();
  // Deepens the interactive lock by one. Main thread only.
  void DisableInteractive() { ++FInteractiveLockCount; }
  // Releases one level of the interactive lock. Main thread only.
  void EnableInteractive() { --FInteractiveLockCount; }

  // Sends the task document (UTF-8 XML text) and returns the reply text,
  // compressing the request as ClientCompression says. Fails as CheckInit
  // and with the transport's errors. Any thread.
  std::string ProcessJob(const std::string& ATask);
  // Starts the task as a long job; returns the server's job number. Fails as ProcessJob.
  int32_t StartJob(const std::string& ATask);
  // Asks the server to cancel the job; true when it did. Fails as ProcessJob.
  bool CancelJob(int32_t AJob_ID);
  // The job's progress, from the transport's XML text or its array of six
  // values. Fails as ProcessJob, with the XML parser's errors, with "XML
  // format error: child node with name "status" not found", with
  // EConvertError for a value that is no integer and EVariantBoundsError for
  // an array that is too short or no array.
  TNServerJobStatus GetJobStatus(int32_t AJob_ID);
  // The final reply text of a finished job. Fails as ProcessJob.
  std::string FetchJob(int32_t AJob_ID);

  // Runs the task document as a job of this session (NewServerJob with
  // flags 1, then Run) and returns the job. With AWait it returns after the
  // result procedure; a result procedure's exception reaches the caller.
  std::shared_ptr<INServerJob> ExecJob(const TXMLNode& ADoc, bool AWait,
                                       TNServerJobResultProc AResultProc);

 protected:
  // The state below is set by session set-up (choosing the transport, login
  // and logout), which completes this class.

  // The held transport; fails as CheckInit when there is none. A copy, so
  // that the transport lives through the call.
  std::shared_ptr<INServerConnection> Connection() const;

  std::shared_ptr<INServerConnection> FIntf;               // the transport; empty until set-up
  int64_t FSessionID = 0;                                  // 0 when no session is open
  bool FActive = false;                                    // a session is open
  std::string FUserName;                                   // login name of the open session
  int64_t FBudget_ID = 0;                                  // budget chosen at login
  platform::TDateTime FWorkDate = platform::ZeroDateTime;  // work date given at login
  bool FInteractive = false;                               // the "Interactive" setting
  int32_t FInteractiveLockCount = 0;                       // depth of the interactive lock
  bool FClientCompression = true;                          // request bodies may be compressed
  bool FServerCompression = true;                          // the server may compress its replies
};

// Reads a job status as the transports give it: XML text whose root has the
// child "status" with the six attributes, or an array whose elements 0 to 5
// hold the six values. Fails as TNServer::GetJobStatus.
TNServerJobStatus DecodeJobStatus(const platform::Variant& AStatus);

// The process-wide session: created when the program loads, freed when it
// ends (the pointer is then null). An update may let another session stand in
// for it and restore it afterwards. Read and changed on the main thread.
extern TNServer* MainServer;
