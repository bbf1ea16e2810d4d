// The session with the application server: the program's single gateway to
// it. A session holds its transport, the state of the user's session on the
// server and the compression and interaction settings, and passes requests to
// the transport.
//
// States: Created (no transport) -> Initialized (transport held) -> Active
// (session open, SessionID valid). Session set-up moves between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/NServerIntf.Jobs.h"
#include "platform/DateTime.h"
#include "platform/Variant.h"
#include "wire/ClientIniParams.h"

namespace platform {
class TMemIniFile;
}

// The type of a field of a data provider.
enum TNDataType {
  dtString = 0,
  dtDateTime = 1,
  dtLong = 2,
  dtCurrency = 3,
  dtBCD = 4,
  dtBinary = 5
};

// One field of a data provider: name, type, length and scale.
struct TNServerFieldDef {
  std::string Name;
  TNDataType DataType = dtString;
  int32_t Length = 0;
  int32_t Scale = 0;
  // Field-wise equality.
  bool operator==(const TNServerFieldDef&) const = default;
};

// A data provider's description: its row fields, header fields and parameters.
struct TNServerMetadata {
  std::vector<TNServerFieldDef> Fields;
  std::vector<TNServerFieldDef> Header;
  std::vector<TNServerFieldDef> Params;
};

// A session. A plain object: its owner frees it. The request operations may
// be called from job threads and the main thread at once (the session holds
// no lock; the transports accept concurrent requests); everything else runs
// on the main thread.
class TNServer : public INServerJobSession {
 public:
  // No transport, no session; Interactive false, both compressions on.
  TNServer() = default;
  // Done: an open session is closed quietly, the transport released.
  ~TNServer() override;
  TNServer(const TNServer&) = delete;
  TNServer& operator=(const TNServer&) = delete;

  // True when a transport is held.
  bool Initialized() const { return FIntf != nullptr; }
  // True while a session is open.
  bool Active() const override { return FActive; }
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
  bool ServerCompression() const override { return FServerCompression; }
  // The transport's mode ("HTTP" or "CORBA"); "" when there is no transport.
  std::string ConnectionMode() const;
  // The "Interactive" setting.
  bool Interactive() const { return FInteractive; }
  // How many files an update may fetch at once: the "FilesInFlight" setting
  // (DefaultFilesInFlight when absent).
  int FilesInFlight() const { return FFilesInFlight; }
  // How many parts of one file an update may ask for at once: the
  // "PartsInFlight" setting (DefaultPartsInFlight when absent).
  int PartsInFlight() const { return FPartsInFlight; }
  // Changes the "Interactive" setting.
  void SetInteractive(bool AValue) { FInteractive = AValue; }

  // Fails with "Server connection is not initialized" when no transport is held.
  void CheckInit() const override;
  // Fails with "Server connection not active" when no session is open.
  void CheckActive() const;
  // Fails with "Server connection already active" when a session is open.
  void CheckInactive() const;

  // Takes the interactive lock (one user prompt at a time): true when the
  // depth was 0 and is now 1; false, changing nothing, when it is held.
  // Main thread only.
  bool AcquireInteractive() override;
  // Deepens the interactive lock by one. Main thread only.
  void DisableInteractive() { ++FInteractiveLockCount; }
  // Releases one level of the interactive lock. Main thread only.
  void EnableInteractive() override { --FInteractiveLockCount; }

  // Sends the task document (UTF-8 XML text) and returns the reply text,
  // compressing the request as ClientCompression says. Fails as CheckInit
  // and with the transport's errors. Any thread.
  std::string ProcessJob(const std::string& ATask) override;
  // Starts the task as a long job; returns the server's job number. Fails as ProcessJob.
  int32_t StartJob(const std::string& ATask);
  // Asks the server to cancel the job; true when it did. Fails as ProcessJob.
  bool CancelJob(int32_t AJob_ID) override;
  // The job's progress, from the transport's XML text or its array of six
  // values. Fails as ProcessJob, with the XML parser's errors, with "XML
  // format error: child node with name "status" not found", with
  // EConvertError for a value that is no integer and EVariantBoundsError for
  // an array that is too short or no array.
  TNServerJobStatus GetJobStatus(int32_t AJob_ID) override;
  // The final reply text of a finished job. Fails as ProcessJob.
  std::string FetchJob(int32_t AJob_ID) override;

  // Bounds the replies of the transport's calls from now on to ABytes (0:
  // kMaxReplySize); nothing for a transport that does not bound its replies
  // (see INServerReplyLimit) or when there is none. Any thread.
  void SetReplyLimit(size_t ABytes);
  // The limit of the transport's replies; kMaxReplySize when it sets none.
  size_t ReplyLimit() const;
  // The kind of the replies of the transport's calls from now on, which
  // chooses their deadline (see INServerReplyLimit); nothing when the
  // transport bounds none. Any thread.
  void SetReplyKind(TNServerReplyKind AKind);
  // The kind in force; Other when the transport bounds none.
  TNServerReplyKind ReplyKind() const;

  // Runs the task document as a job of this session (NewServerJob with
  // flags 1, then Run) and returns the job. With AWait it returns after the
  // result procedure; a result procedure's exception reaches the caller.
  std::shared_ptr<INServerJob> ExecJob(const TXMLNode& ADoc, bool AWait,
                                       TNServerJobResultProc AResultProc);

  // --- Session set-up, login and logout (the logins in NServerMain.Login.cpp) ---

  // "ServerMode" of section [SERVER] of AIni, or of the client parameter
  // list when AIni is null, upper-cased. Fails as GetClientIniParam.
  static std::string GetServerMode(const platform::TMemIniFile* AIni);
  // Done, then holds the transport. Main thread.
  void Init(std::shared_ptr<INServerConnection> AIntf);
  // Builds the transport of the mode (NewServerConnection) from AIni, or from
  // the client parameter list when AIni is null (AIni is only read during the
  // call), holds it, and reads "ClientCompression", "ServerCompression" and
  // "Interactive" ("" or "TRUE" in any case is true), "FilesInFlight"
  // (ParseFilesInFlight) and "PartsInFlight" (ParsePartsInFlight). Fails
  // with the transport's errors, with ENError for a mode no transport serves
  // and with the parser's error for a "FilesInFlight" or "PartsInFlight"
  // out of range.
  void Init(const platform::TMemIniFile* AIni);
  // Closes an open session quietly (Close(false)) and releases the transport.
  void Done();
  // Password login of AUserName (no new password). Fails as the other form.
  void Open(const std::string& AUserName, const std::string& APassword, int64_t ABudget_ID,
            platform::TDateTime AWorkDate);
  // Password login: initialises from the client parameter list when there is
  // no transport, checks the user's open sessions (a refusal is ENError, the
  // user's No a silent EAbort), logs in and keeps the session. Fails as
  // CheckInactive and with the server's, the transport's and conversion
  // errors; a failed login leaves the session Initialized, the transport
  // disconnected. ANewPassword "" sends none.
  void Open(const std::string& AUserName, const std::string& APassword,
            const std::string& ANewPassword, int64_t ABudget_ID, platform::TDateTime AWorkDate);
  // Certificate login: the certificate is verified by the server, sessions
  // are checked by ACertSN, then "crtlogin"; the server names the user.
  // Fails as Open.
  void OpenCert(const std::string& AUserName, const std::string& AKeyPhrase,
                const std::string& ASignedPhrase, const std::string& ACertSN,
                const std::string& ACertIssuerSN, const std::string& ACertFingerPrint,
                const std::string& ACertEncodedBlob, int64_t ABudget_ID,
                platform::TDateTime AWorkDate);
  // Makes the session the anonymous one of user "nobody" (kept when it is
  // already; another user's session is closed first). Fails as Open.
  void OpenNoBody();
  // Logs out when a session is open; the session is closed locally in any
  // case. A failure is written to the boot log and raised only with ARaiseMode.
  void Close(bool ARaiseMode);

  // --- Data fetch (defined in NServerMain.Fetch.cpp) ---

  // The provider's fields, header fields and parameters, from the
  // transport's XML text or arrays. Fails with the XML errors ("XML format
  // error: child node with name "fields" not found", ...) and conversion errors.
  TNServerMetadata GetMetadata(const std::string& AProviderName);
  // Reads a page of rows of the provider: the rows as a two-dimensional array
  // [cell, row]; header values, the finished flag, the provider's data
  // version (in/out, in ten-thousandths), the total record count and the keys
  // of deleted records through the out arguments. Fails with the server's
  // errors, "XMLPr.ExtractVal:\rXML format error!" for a missing item,
  // "Invalid XML format" for a broken block, conversion and array bound errors.
  platform::Variant Fetch(const std::string& AProviderName, const platform::Variant& AParamNames,
                          const platform::Variant& AParamValues, const platform::Variant& AFields,
                          const platform::Variant& AIndexFieldNames,
                          const platform::Variant& AIndexFieldValues, int32_t AMaxRows,
                          const platform::Variant& AHeadFields, platform::Variant& AHeader,
                          bool& AFinished, int64_t& ADataVersion, int32_t& ARecordCount,
                          platform::Variant& ADeletedRecords);

 protected:
  // The state below is set by session set-up (choosing the transport, login
  // and logout).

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
  int FFilesInFlight = DefaultFilesInFlight;               // files an update fetches at once
  int FPartsInFlight = DefaultPartsInFlight;               // parts of a file asked for at once
};

// Bounds the replies of a session's transport while it lives and puts the
// limit and kind it found back when it goes: the update engine holds one
// around its file part requests, whose replies are far smaller than others
// and whose exchanges have the shorter deadline. Main thread.
class TNServerReplyLimitScope {
 public:
  // Sets ABytes as the session's reply limit (SetReplyLimit) and AKind as
  // the kind of its replies (SetReplyKind).
  TNServerReplyLimitScope(TNServer& AServer, size_t ABytes,
                          TNServerReplyKind AKind = TNServerReplyKind::Other);
  // Puts the previous limit and kind back.
  ~TNServerReplyLimitScope();
  TNServerReplyLimitScope(const TNServerReplyLimitScope&) = delete;
  TNServerReplyLimitScope& operator=(const TNServerReplyLimitScope&) = delete;

 private:
  TNServer& FServer;
  size_t FSaved;
  TNServerReplyKind FSavedKind;
};

// A new transport for the connection mode (upper case): "HTTP" builds the
// HTTP transport from AIni, or from the client parameter list when AIni is
// null; any other mode the CORBA transport (the bridge library), built the
// same way. Fails as the transport's creation does (missing settings).
std::shared_ptr<INServerConnection> NewServerConnection(const std::string& AMode,
                                                        const platform::TMemIniFile* AIni);

// The process-wide session: created when the program loads, freed when it
// ends (the pointer is then null). The program's start hands it to the parts
// that need a session; nothing assigns it. Main thread.
extern TNServer* MainServer;
