#include "session/NServerMain.h"

#include "common/NXMLUtils.h"
#include "contract/AppServerContract.h"
#include "platform/Exceptions.h"

using platform::Variant;
namespace contract = AppServerContract;

void (*NServerCloseProc)(TNServer& AServer, bool ARaiseMode) = nullptr;

TNServer::~TNServer() { Done(); }

void TNServer::Done() {
  if (FActive) {
    if (NServerCloseProc) {
      NServerCloseProc(*this, false);
    } else {
      // Without the session set-up linked in, no login can have happened; a
      // session marked open by other means is only forgotten.
      FActive = false;
      FSessionID = 0;
    }
  }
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
  if (auto limited = std::dynamic_pointer_cast<INServerReplyLimit>(FIntf))
    limited->SetReplyLimit(ABytes);
}

size_t TNServer::ReplyLimit() const {
  const auto limited = std::dynamic_pointer_cast<INServerReplyLimit>(FIntf);
  return limited ? limited->GetReplyLimit() : kMaxReplySize;
}

TNServerReplyLimitScope::TNServerReplyLimitScope(TNServer& AServer, size_t ABytes)
    : FServer(AServer), FSaved(AServer.ReplyLimit()) {
  FServer.SetReplyLimit(ABytes);
}

TNServerReplyLimitScope::~TNServerReplyLimitScope() { FServer.SetReplyLimit(FSaved); }

namespace {

// Owns the process-wide session from load to exit.
struct TMainServerHolder {
  std::unique_ptr<TNServer> FServer = std::make_unique<TNServer>();
  TMainServerHolder() { MainServer = FServer.get(); }
  ~TMainServerHolder() { MainServer = nullptr; }
};

}  // namespace

// Constant-initialised to null before any load-time code runs.
TNServer* MainServer = nullptr;

namespace {
TMainServerHolder mainServerHolder;
}  // namespace
