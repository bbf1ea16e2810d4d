// The updater program: takes the single-instance lock, keeps the boot log and,
// in update mode, waits for the main client to end and starts it again.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "dialogs/WindowFactory.h"
#include "jobs/tasks/NServerHandlers.h"
#include "platform/Exceptions.h"
#include "platform/QtPresenter.h"
#include "platform/UIThread.h"
#include "updater/Main_Proc.h"
#include "updater/QtWindows.h"

namespace {

// The application object and the program's windows, registered once: real
// windows when the session has a display, otherwise a plain event loop with
// the console ones, whose messages also go to the boot log.
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv) {
  if (platform::WindowsAvailable()) {
    auto app = std::make_unique<QApplication>(argc, argv);
    SetWindowFactory(std::make_shared<TQtWindows>());
    return app;
  }
  SetWindowFactory(
      std::make_shared<TConsoleWindows>([](const std::string& line) { BootLog(line); }));
  return std::make_unique<QCoreApplication>(argc, argv);
}

// In update mode the client is started again whatever happened before.
void RunHandOver() {
  try {
    WaitForRootProcess();
    BootLog("The client has ended");
    // The update run that chooses and drives an engine is not part of this
    // build yet: the installation is left as it is and the client is started
    // again.
    BootLog("The update run is not available yet: nothing is updated");
  } catch (const std::exception& e) {
    const std::string message = UpdateErrorText(e.what());
    BootLog(message);
    ShowAppMessage(message, platform::MB_ICONERROR);
  }
  RestartClient();
}

// The top-level handler: every exception but the silent abort is shown.
void ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::EAbort&) {
  } catch (const platform::Exception& e) {
    ShowAppMessage(e.Message, platform::MB_ICONERROR);
  } catch (const std::exception& e) {
    ShowAppMessage(e.what(), platform::MB_ICONERROR);
  }
}

int Start(int argc, char** argv) {
  InitBootLogFolder();
  if (!AcquireUpdaterMutex()) return 0;  // another updater runs in this session
  auto app = MakeApplication(argc, argv);
  ApplicationTitle = "Обновление клиентской части";
  platform::SetUIExceptionHandler(ShowException);
  CompleteInstanceNames();
  BootLog("Updater is starting..");
  ProgressWindowEnabled = true;
  if (HasParam("/UPDATEMODE")) {
    RunHandOver();
  } else {
    ShowAppMessage("Окно настроек обновления в этой сборке ещё недоступно.",
                   platform::MB_ICONINFORMATION);
  }
  BootLog("Updater finished");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The standard server-error handlers are in place before anything runs.
  RegisterStandardHandlers();
  int exitCode;
  try {
    exitCode = Start(argc, argv);
  } catch (...) {
    ShowException(std::current_exception());
    exitCode = 1;
  }
  ReleaseStandardHandlers();
  return exitCode;
}
