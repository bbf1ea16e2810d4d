/*
 * Answers a failed server job through two outputs: the error's handled mark and Redo, which asks
 * for the job to run again. Registration ties one method to the default slot and two to error
 * codes through weak references, so once the handler object is gone an error passes through
 * untouched. Closing the window and asking to reconnect also need the session's interactive lock;
 * a handler that cannot get it returns with both outputs as they were.
 */
#include "tasks/NServerHandlers.h"

#include "common/BootLog.h"
#include "dialogs/NErrorDlg.h"
#include "dialogs/NLib.Dlgs.h"
#include "platform/Exceptions.h"
#include "platform/SignalWatch.h"

namespace {

constexpr int kResultYes = 6;
constexpr int kResultYesToAll = 14;
constexpr int64_t kCloseAppCode = 8;

const char kNoConnection[] = "Нет соединения с сервером приложений.";
const char kTryReconnect[] = "Попробовать восстановить?";

// Releases the session's interactive lock on the way out, also on failure.
struct TInteractiveLock {
  // Not owned. Create the guard only after AcquireInteractive has returned true, because the
  // destructor releases without checking.
  INServerJobSession* Server;
  ~TInteractiveLock() { Server->EnableInteractive(); }
};

}  // namespace

TNServerStdHandlers::TNServerStdHandlers(TCloseMainWindow ACloseMainWindow)
    : FCloseMainWindow(std::move(ACloseMainWindow)) {
  if (!FCloseMainWindow)
    throw platform::Exception("The standard handlers need the action that closes the main window");
}

void TNServerStdHandlers::IgnoreDialogHandler(const std::shared_ptr<INServerJob>& AJob,
                                              const std::shared_ptr<INServerError>& AError,
                                              bool& Redo) {
  // Neither output is set here, so the error stays open for the caller to deal with.
  if (!AError->GetIgnorable()) return;
  int result = TNErrorDlg::ShowDlg(*AError);
  if (result == kResultYes || result == kResultYesToAll) {
    // The parameters go onto the job before the redo is asked for, as the repeated run has to
    // carry them. Answer 14 passes true, answer 6 passes false.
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
  // If the action throws, the guard still releases the lock and the error stays unhandled.
  FCloseMainWindow();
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
  // Active is tested first, so an inactive session returns without taking a lock that nobody would
  // release.
  if (!server->Active() || !server->AcquireInteractive()) return;
  TInteractiveLock lock{server};
  // The question names no cause; the boot log keeps it, with the library's words.
  BootLog("Lost connection to the application server: " + AError->GetMessage());
  if (TDlg::Confirm(std::string(kNoConnection) + "\r\r" + kTryReconnect, false)) Redo = true;
  AError->SetHandled(true);
}

std::shared_ptr<TNServerStdHandlers> RegisterStandardHandlers(TCloseMainWindow ACloseMainWindow) {
  // Built before anything is registered: an empty action throws here and leaves the registered
  // handlers as they were.
  auto handlers = std::make_shared<TNServerStdHandlers>(std::move(ACloseMainWindow));
  // The registered closures outlive this call; a shared pointer in them would keep the object
  // alive after the caller let go of it.
  const std::weak_ptr<TNServerStdHandlers> weak = handlers;
  TNServerErrorHandlers::DefaultErrorHandler() = [weak](auto& job, auto& error, bool& redo) {
    if (const auto live = weak.lock()) live->IgnoreDialogHandler(job, error, redo);
  };
  TNServerErrorHandlers::RegisterHandler(kCloseAppCode, [weak](auto& job, auto& error, bool& redo) {
    if (const auto live = weak.lock()) live->CloseAppHandler(job, error, redo);
  });
  TNServerErrorHandlers::RegisterHandler(int64_t(E_ABORT),
                                         [weak](auto& job, auto& error, bool& redo) {
                                           if (const auto live = weak.lock())
                                             live->ReconnectHandler(job, error, redo);
                                         });
  return handlers;
}
