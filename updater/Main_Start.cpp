// TMainForm::Start: the program's whole life, from the single-instance check
// to the clean-ups, with the windows of the program when the session has a
// display and the console presenter when it has none.
#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/InstanceChannel.h"
#include "platform/QtPresenter.h"
#include "platform/UIThread.h"
#include "session/NServerMain.h"
#include "tasks/NServerHandlers.h"
#include "update/ClientUpdateClasses.h"
#include "update/UpdateJournal.h"
#include "update/Updater_Params.h"
#include "updater/Client_Libraries.h"
#include "updater/Client_Start.h"
#include "updater/Main_Form.h"
#include "updater/Main_Proc.h"
#include "updater/QtWindows.h"

namespace {

// The application object: with windows when the session has a display that
// opens, otherwise the console presenter.
platform::TApplication MakeApplication(const char* programName) {
  platform::TApplication app = platform::CreateApplication(programName);
  if (app.Windows) {
    // The settings window ends the loop when it closes; message boxes and
    // progress windows that close never do.
    QApplication::setQuitOnLastWindowClosed(false);
    SetWindowFactory(std::make_shared<TQtWindows>());
    SetBringToFrontProc([] {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible()) continue;
        if (window->isMinimized()) window->showNormal();
        window->raise();
        window->activateWindow();
      }
    });
    return app;
  }
  // Without windows every message shown goes to the boot log too, but for
  // one the program has just written there itself (it logs an error, then
  // shows it).
  SetWindowFactory(std::make_shared<TConsoleWindows>([](const std::string& line) {
    const std::string titled = ApplicationTitle + ": ";
    if (line.rfind(titled, 0) == 0 && BootLogJustWrote(line.substr(titled.size()))) return;
    if (BootLogJustWrote(line)) return;
    BootLog(line);
  }));
  return app;
}

// Undoes MakeApplication's registrations before the application object goes.
void ReleaseApplication() {
  SetBringToFrontProc(nullptr);
  platform::SetUIExceptionHandler(nullptr);
  SetWindowFactory(nullptr);
}

// The temporary copy of the bridge library, in a private folder made fresh
// for this run, removed with the folder when the object goes.
class TBridgeCopy {
 public:
  explicit TBridgeCopy(const std::string& exeFolder) {
    const std::string source = exeFolder + "/orblink.dll";
    if (!platform::FileExists(source)) return;
    try {
      FFolder = platform::MakePrivateTempFolder("updater-bridge-");
      FPath = FFolder + "/orblink.dll.!!!";
      platform::CopyFileKeepTime(source, FPath);
      BootLog("Bridge library copied to " + FPath);
    } catch (const std::exception& e) {
      // A failed copy is not reported to the user: the transport then finds
      // the bridge by itself.
      BootLog(std::string("The bridge library was not copied: ") + e.what());
      FPath.clear();
    }
  }
  ~TBridgeCopy() {
    // The library stays mapped while loaded; removing its file is safe.
    if (!FPath.empty()) platform::DeleteFile(FPath);
    std::error_code ec;
    if (!FFolder.empty()) std::filesystem::remove(FFolder, ec);
  }
  TBridgeCopy(const TBridgeCopy&) = delete;
  TBridgeCopy& operator=(const TBridgeCopy&) = delete;
  // The copy's path; "" when none was made.
  const std::string& Path() const { return FPath; }

 private:
  std::string FFolder;
  std::string FPath;
};

// The session of MainServer from its initialisation on: closed in order at
// the end of the program.
struct TSessionGuard {
  ~TSessionGuard() {
    BootLog("Connection closing...");
    try {
      MainServer->Done();
    } catch (const std::exception& e) {
      BootLog(std::string("Connection close error: ") + e.what());
    }
    BootLog("Connection close: ok");
  }
};

// The settings window as the application's main window, while it lives.
struct TSettingsWindow {
  std::unique_ptr<TMainForm> Form;
  std::shared_ptr<IMainFormWindow> Window;
  ~TSettingsWindow() {
    SetCloseMainWindowProc(nullptr);
    MainFormInstance = nullptr;
  }
  // Creates and shows the window; false when the program has no windows.
  bool Show() {
    // OK connects the way the start did when the server is chosen and no
    // session is open.
    Form = std::make_unique<TMainForm>(ConnectAndLoadParams);
    Form->FormCreate();
    Window = WindowFactory().NewMainFormWindow(*Form);
    if (!Window) {
      ShowAppMessage(
          "Окно настроек обновления недоступно: нет графического сеанса (переменная DISPLAY).",
          platform::MB_ICONWARNING);
      return false;
    }
    MainFormInstance = Form.get();
    SetCloseMainWindowProc([this] { Window->Close(); });
    Window->Show();
    return true;
  }
};

[[noreturn]] void RaiseMissingSettingsFile() {
  ENError error("Не найден файл параметров \"" + ClientIdentity.IniFileName + "\"", kNoErrorCode);
  BootLogError(error);
  throw error;
}

// An update that a crash or power loss interrupted is finished (or undone)
// before anything else reads the installation. A recovery that fails is
// logged; every update run tries again before it touches a file and then
// reports the failure as an update error.
void RecoverInterruptedUpdate() {
  try {
    RecoverInstallation(TUpdateEngine::GetExePath());
  } catch (const platform::Exception&) {
  }
}

// The start cannot use the settings store: the user is told which file is at
// fault and what to do, and in update mode the client, which ended for the
// update, is started again once it has gone. Returns the exit code.
int EndWithUnusableSettings(const platform::ERegistryStoreError& error) {
  BootLog(error.Message);
  const std::string message = SettingsStoreMessage(error);
  BootLog(message);
  ShowAppMessage(message, platform::MB_ICONERROR);
  if (HasParam("/UPDATEMODE")) {
    try {
      WaitForRootProcess();
    } catch (const std::exception& e) {
      BootLog(std::string("Waiting for the client failed: ") + e.what());
    }
    if (!ApplicationTerminated()) RestartClient();
  }
  BootLog("Updater finished");
  return 1;
}

// Steps 4 to 15 of the start; the clean-ups run on every way out. Returns the
// exit code. unopenedDisplay: the display that could not be opened, if any.
int RunProgram(QCoreApplication& app, const std::string& unopenedDisplay) {
  const std::string exeFolder = platform::ExeFolder();
  std::optional<platform::ERegistryStoreError> storeError;
  try {
    InitClientProcess(exeFolder + "/" + ClientIdentity.MainExeName);
  } catch (const platform::ERegistryStoreError& e) {
    storeError = e;
  }
  BootLog("Updater is starting..");
  if (!unopenedDisplay.empty())
    BootLog("The display could not be opened (" + unopenedDisplay + "): running without windows");
  RecoverInterruptedUpdate();
  if (storeError) return EndWithUnusableSettings(*storeError);
  TBridgeCopy bridge(exeFolder);
  if (!bridge.Path().empty()) RegisterBridgeLibrary(bridge.Path());
  bool windowNeeded = !HasParam("/UPDATEMODE");
  if (!platform::FileExists(ClientIdentity.IniFileName)) RaiseMissingSettingsFile();
  MainServer->Init(nullptr);
  TSessionGuard session;
  try {
    ConnectAndLoadParams();
  } catch (const platform::EAbort&) {
    windowNeeded = true;  // declined by the user: nothing more to say
  } catch (...) {
    ShowAppMessage(
        "Не удалось подключиться к серверу приложения.\r\r" + ErrorTextOf(std::current_exception()),
        platform::MB_ICONERROR);
    windowNeeded = true;
  }
  ProgressWindowEnabled = true;
  if (!windowNeeded) {
    try {
      RunUpdate(false);
    } catch (...) {
      windowNeeded = true;  // the run has shown its error
    }
  }
  TSettingsWindow settings;
  const bool shown = windowNeeded && !ApplicationTerminated() && settings.Show();
  if (shown && !ApplicationTerminated()) app.exec();
  BootLog("Updater finished");
  return 0;
}

}  // namespace

int TMainForm::Start(int argc, char** argv) {
  InitBootLogFolder();
  if (!AcquireUpdaterMutex()) {
    // Another updater runs in this session: it is asked to come to the front,
    // and this one ends without a word.
    platform::SendInstanceMessage(
        MakeInstanceName(ClientIdentity.AppFolderName, ParamValue("/PREFIX", "")), "activate");
    return 0;
  }
  platform::TApplication app = MakeApplication(argc > 0 ? argv[0] : "updater.exe");
  ApplicationTitle = "Обновление клиентской части";
  platform::SetUIExceptionHandler(ShowException);
  int exitCode = 0;
  try {
    exitCode = RunProgram(*app.App, app.Unopened);
  } catch (...) {
    ShowException(std::current_exception());
    exitCode = 1;
  }
  RemoveInstanceHook();
  ReleaseApplication();
  TUpdaterParams::Free();
  return exitCode;
}
