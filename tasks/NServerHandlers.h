// The standard handlers of failed server jobs, registered once at start: the
// default handler offers to ignore an ignorable error and run the job again,
// code 8 closes the application's main window, and E_ABORT (the application
// server cannot be reached) asks whether to try again. They run on the UI
// thread while a job's result is processed.
#pragma once

#include <functional>
#include <memory>

#include "jobs/NServerResult.h"

// Closes the application's main window without asking; does nothing when
// there is none.
using TCloseMainWindow = std::function<void()>;

// The three handlers, with the action that closes the main window.
class TNServerStdHandlers {
 public:
  // Handlers that close the main window with ACloseMainWindow. Fails with
  // platform::Exception when the action is empty: the program must wire it.
  explicit TNServerStdHandlers(TCloseMainWindow ACloseMainWindow);
  // Ignorable errors only: shows the server error dialog; "Да" adds the
  // ignore parameters with code and parameter, "Да для всех" by code only,
  // and asks for a redo; the error is handled in every case, so "Нет" ends
  // the caller with a silent abort.
  void IgnoreDialogHandler(const std::shared_ptr<INServerJob>& AJob,
                           const std::shared_ptr<INServerError>& AError, bool& Redo);
  // Code 8: with the session's interactive lock, closes the main window
  // without its close confirmation; the error is handled.
  void CloseAppHandler(const std::shared_ptr<INServerJob>& AJob,
                       const std::shared_ptr<INServerError>& AError, bool& Redo);
  // E_ABORT: with an open session and the interactive lock, writes the
  // error's message to the boot log and asks whether to reconnect; Yes asks
  // for a redo. The error is handled (No ends the caller with the silent
  // ENServerErrorAbort of code E_ABORT). Once the end of
  // the session is signalled (platform::SignalArrived), asks nothing: the
  // error is handled (the caller ends silently) and written to the boot log.
  void ReconnectHandler(const std::shared_ptr<INServerJob>& AJob,
                        const std::shared_ptr<INServerError>& AError, bool& Redo);

 private:
  TCloseMainWindow FCloseMainWindow;
};

// Creates the handler object over ACloseMainWindow and registers, in this
// order, the default handler, the handler of code 8 and the one of E_ABORT;
// returns the object. The registered handlers act while the caller keeps it
// and do nothing once it is gone. Fails as the constructor, and with
// "Duplicates not allowed" when the codes are registered already.
std::shared_ptr<TNServerStdHandlers> RegisterStandardHandlers(TCloseMainWindow ACloseMainWindow);
