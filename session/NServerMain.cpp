#include "session/NServerMain.h"

#include "common/NStringUtils.h"
#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "jobs/NServerJobs.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"
#include "platform/TextFold.h"
#include "wire/ClientIniParams.h"
#include "wire/NServerConn.Corba.h"
#include "wire/NServerConn.Http.h"

using platform::Variant;
namespace contract = AppServerContract;

namespace {

// A setting of section [SERVER] of the document, or of the client parameter
// list when there is none.
std::string ServerSetting(const platform::TMemIniFile* AIni, const char* AKey) {
  return AIni ? AIni->ReadString("SERVER", AKey) : GetClientIniParam(AKey);
}

// "" or "TRUE" in any case: true; anything else: false.
bool FlagSetting(const platform::TMemIniFile* AIni, const char* AKey) {
  // An absent setting counts as on. "true" gives true, while "1" or "yes" gives false.
  const std::string value = ServerSetting(AIni, AKey);
  return value.empty() || platform::SameText(value, "TRUE");
}

}  // namespace

TNServer::~TNServer() { Done(); }

// The one place that turns a connection mode into a transport.
std::shared_ptr<INServerConnection> NewServerConnection(const std::string& AMode,
                                                        const platform::TMemIniFile* AIni) {
  // The comparison is exact and relies on GetServerMode having upper-cased the setting: "http"
  // arrives as "HTTP". An empty or unknown mode falls through to CORBA.
  if (AMode == "HTTP") return std::make_shared<TfxHTTPConnection>(AIni);
  return CreateCorbaConnection(AIni);
}

std::string TNServer::GetServerMode(const platform::TMemIniFile* AIni) {
  return UpperCase(ServerSetting(AIni, "ServerMode"));
}

std::shared_ptr<INServerJob> TNServer::ExecJob(const TXMLNode& ADoc, bool AWait,
                                               TNServerJobResultProc AResultProc) {
  return ExecServerJob(*this, ADoc, AWait, std::move(AResultProc));
}

void TNServer::Init(std::shared_ptr<INServerConnection> AIntf) {
  // The old session has to log out over its own transport, so this comes before FIntf is replaced.
  Done();
  FIntf = std::move(AIntf);
}

void TNServer::Init(const platform::TMemIniFile* AIni) {
  Done();  // a previous session and transport end first, also when this fails
  const int filesInFlight = ParseFilesInFlight(ServerSetting(AIni, FilesInFlightName));
  const int partsInFlight = ParsePartsInFlight(ServerSetting(AIni, PartsInFlightName));
  Init(NewServerConnection(GetServerMode(AIni), AIni));
  FFilesInFlight = filesInFlight;
  FPartsInFlight = partsInFlight;
  FClientCompression = FlagSetting(AIni, "ClientCompression");
  FServerCompression = FlagSetting(AIni, "ServerCompression");
  FInteractive = FlagSetting(AIni, "Interactive");
}

void TNServer::Done() {
  if (FActive) Close(false);  // logs out quietly: Close(false) raises nothing
  // Released after Close, which still needs the transport to send the logout.
  FIntf.reset();
}

std::string TNServer::ConnectionMode() const {
  const std::shared_ptr<INServerConnection> intf = FIntf;
  return intf ? intf->GetConnectionMode() : std::string();
}

void TNServer::CheckInit() const {
  if (!FIntf) throw platform::Exception("Server connection is not initialized");
}

void TNServer::CheckActive() const {
  if (!FActive) throw platform::Exception("Server connection not active");
}

void TNServer::CheckInactive() const {
  if (FActive) throw platform::Exception("Server connection already active");
}

bool TNServer::AcquireInteractive() {
  // Succeeds from depth 0 alone. After two DisableInteractive calls the depth is 2, and it takes
  // two EnableInteractive calls before this returns true again.
  if (FInteractiveLockCount != 0) return false;
  FInteractiveLockCount = 1;
  return true;
}

std::shared_ptr<INServerConnection> TNServer::Connection() const {
  std::shared_ptr<INServerConnection> intf = FIntf;
  // Every request needs a transport; without one, fail rather than call nothing.
  if (!intf) CheckInit();
  return intf;
}

std::string TNServer::ProcessJob(const std::string& ATask) {
  return Connection()->ProcessJob(ATask, FClientCompression);
}

int32_t TNServer::StartJob(const std::string& ATask) { return Connection()->StartJob(ATask); }

bool TNServer::CancelJob(int32_t AJob_ID) { return Connection()->CancelJob(AJob_ID); }

TNServerJobStatus TNServer::GetJobStatus(int32_t AJob_ID) {
  return DecodeJobStatus(Connection()->GetJobStatus(AJob_ID));
}

std::string TNServer::FetchJob(int32_t AJob_ID) { return Connection()->FetchJob(AJob_ID); }

void TNServer::SetReplyLimit(size_t ABytes) {
  // The cast gives null both for a transport without reply limits and for no transport, so either
  // case is passed over silently.
  if (auto limited = std::dynamic_pointer_cast<INServerReplyLimit>(FIntf))
    limited->SetReplyLimit(ABytes);
}

size_t TNServer::ReplyLimit() const {
  const auto limited = std::dynamic_pointer_cast<INServerReplyLimit>(FIntf);
  return limited ? limited->GetReplyLimit() : kMaxReplySize;
}

void TNServer::SetReplyKind(TNServerReplyKind AKind) {
  if (auto limited = std::dynamic_pointer_cast<INServerReplyLimit>(FIntf))
    limited->SetReplyKind(AKind);
}

TNServerReplyKind TNServer::ReplyKind() const {
  const auto limited = std::dynamic_pointer_cast<INServerReplyLimit>(FIntf);
  return limited ? limited->GetReplyKind() : TNServerReplyKind::Other;
}

TNServerReplyLimitScope::TNServerReplyLimitScope(TNServer& AServer, size_t ABytes,
                                                 TNServerReplyKind AKind)
    : FServer(AServer), FSaved(AServer.ReplyLimit()), FSavedKind(AServer.ReplyKind()) {
  FServer.SetReplyLimit(ABytes);
  FServer.SetReplyKind(AKind);
}

TNServerReplyLimitScope::~TNServerReplyLimitScope() {
  FServer.SetReplyLimit(FSaved);
  FServer.SetReplyKind(FSavedKind);
}

namespace {

// Owns the process-wide session from load to exit.
struct TMainServerHolder {
  // Member initializers run before the constructor body, so the session exists when its pointer is
  // published.
  std::unique_ptr<TNServer> FServer = std::make_unique<TNServer>();
  TMainServerHolder() { MainServer = FServer.get(); }
  // The body runs before FServer is destroyed, so MainServer is already null while the session's
  // destructor logs out.
  ~TMainServerHolder() { MainServer = nullptr; }
};

}  // namespace

// Constant-initialised to null before any load-time code runs.
TNServer* MainServer = nullptr;

namespace {
// Built during dynamic initialization, so load-time code in another source file may run earlier
// and still find MainServer null.
TMainServerHolder mainServerHolder;
}  // namespace
