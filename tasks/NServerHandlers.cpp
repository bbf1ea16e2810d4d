#include "tasks/NServerHandlers.h"

#include "common/BootLog.h"
#include "dialogs/NErrorDlg.h"
#include "dialogs/NLib.Dlgs.h"
#include "platform/SignalWatch.h"

std::shared_ptr<TNServerStdHandlers> NServerStdHandlers;

namespace {

constexpr int kResultYes = 6;
constexpr int kResultYesToAll = 14;
constexpr int64_t kCloseAppCode = 8;

const char kNoConnection[] = "Нет соединения с сервером приложений.";
const char kTryReconnect[] = "Попробовать восстановить?";

std::function<void()>& CloseMainWindowProc() {
  static std::function<void()> proc;
  return proc;
}

// Releases the session's interactive lock on the way out, also on failure.
struct TInteractiveLock {
  INServerJobSession* Server;
  ~TInteractiveLock() { Server->EnableInteractive(); }
};

}  // namespace

void TNServerStdHandlers::IgnoreDialogHandler(const std::shared_ptr<INServerJob>& AJob,
                                              const std::shared_ptr<INServerError>& AError,
                                              bool& Redo) {
  if (!AError->GetIgnorable()) return;
  int result = TNErrorDlg::ShowDlg(*AError);
  if (result == kResultYes || result == kResultYesToAll) {
    AError->AssignIgnoreParams(AJob, result == kResultYesToAll);
    Redo = true;
  }
  // Any other answer counts as "Нет": the user has seen the error.
  AError->SetHandled(true);
}

void TNServerStdHandlers::CloseAppHandler(const std::shared_ptr<INServerJob>& AJob,
                                          const std::shared_ptr<INServerError>& AError,
                                          bool& Redo) {
  INServerJobSession* server = AJob->GetServer();
  if (!server->AcquireInteractive()) return;
  TInteractiveLock lock{server};
  if (CloseMainWindowProc()) CloseMainWindowProc()();
  AError->SetHandled(true);
}

void TNServerStdHandlers::ReconnectHandler(const std::shared_ptr<INServerJob>& AJob,
                                           const std::shared_ptr<INServerError>& AError,
                                           bool& Redo) {
  if (platform::SignalArrived()) {
    // The session is ending: nobody is there to answer, and a new
    // connection would be cut as well. The caller ends silently.
    BootLog("No reconnect, the session is ending: " + AError->GetMessage());
    AError->SetHandled(true);
    return;
  }
  INServerJobSession* server = AJob->GetServer();
  if (!server->Active() || !server->AcquireInteractive()) return;
  TInteractiveLock lock{server};
  if (TDlg::Confirm(std::string(kNoConnection) + "\r\r" + kTryReconnect, false)) Redo = true;
  AError->SetHandled(true);
}

void RegisterStandardHandlers() {
  auto handlers = std::make_shared<TNServerStdHandlers>();
  NServerStdHandlers = handlers;
  TNServerErrorHandlers::DefaultErrorHandler() = [handlers](auto& job, auto& error, bool& redo) {
    handlers->IgnoreDialogHandler(job, error, redo);
  };
  TNServerErrorHandlers::RegisterHandler(kCloseAppCode,
                                         [handlers](auto& job, auto& error, bool& redo) {
                                           handlers->CloseAppHandler(job, error, redo);
                                         });
  TNServerErrorHandlers::RegisterHandler(int64_t(E_ABORT),
                                         [handlers](auto& job, auto& error, bool& redo) {
                                           handlers->ReconnectHandler(job, error, redo);
                                         });
}

void ReleaseStandardHandlers() { NServerStdHandlers.reset(); }

void SetCloseMainWindowProc(std::function<void()> AProc) {
  CloseMainWindowProc() = std::move(AProc);
}
