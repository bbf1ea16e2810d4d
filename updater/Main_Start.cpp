// ProgramStart: the program's whole life, from the single-instance check to
// the clean-ups, with the windows of the program when the session has a
// display and the console presenter when it has none. The parts that need
// one another are built here once and handed down: the session, the window
// factory, the settings window's maker and connect action, the action that
// raises the windows, the handlers' action that closes the main window.
#include "updater/Main_Start.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/ProgressWindow.h"
#include "common/VarsInit.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/InstallationLock.h"
#include "install/UpdateJournal.h"
#include "install/UpdateRecovery.h"
#include "platform/FileOps.h"
#include "platform/Folders.h"
#include "platform/InstanceChannel.h"
#include "platform/QtPresenter.h"
#include "platform/UIThread.h"
#include "session/NServerMain.h"
#include "tasks/NServerHandlers.h"
#include "update/Updater_Params.h"
#include "updater/Client_Start.h"
#include "updater/Main_Form.h"
#include "updater/Main_Form_Window.h"
#include "updater/Main_Proc.Connect.h"
#include "updater/Main_Proc.Errors.h"
#include "updater/Main_Proc.HandOver.h"
#include "updater/Main_Proc.Record.h"
#include "updater/Main_Proc.Run.h"
#include "updater/QtWindows.h"
#include "wire/KsComObj.h"

namespace {

// Restores and raises every visible top-level window.
void RaiseWindows() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  }
}

// What the program builds once at its start and hands down: the application
// object with its window factory, the settings window's maker and the action
// that raises the windows. Undoes its registrations when it goes.
struct TProgramWindows {
  platform::TApplication App;
  TNewMainFormWindow NewMainFormWindow;
  std::function<void()> BringToFront;

  // With windows when the session has a display that opens, otherwise the
  // console presenter.
  explicit TProgramWindows(const char* programName)
      : App(platform::CreateApplication(programName)) {
    if (App.Windows) {
      // The settings window ends the loop when it closes; message boxes and
      // progress windows that close never do.
      QApplication::setQuitOnLastWindowClosed(false);
      SetWindowFactory(std::make_shared<TQtWindows>());
      NewMainFormWindow = [](TMainForm& form) { return std::make_shared<TMainFormWindow>(form); };
      BringToFront = RaiseWindows;
      return;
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
    NewMainFormWindow = [](TMainForm&) { return std::shared_ptr<IMainFormWindow>(); };
    BringToFront = [] {};  // nothing to raise without a display
  }
  ~TProgramWindows() {
    platform::SetUIExceptionHandler(nullptr);
    SetWindowFactory(nullptr);
  }
  TProgramWindows(const TProgramWindows&) = delete;
  TProgramWindows& operator=(const TProgramWindows&) = delete;
};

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

// The program's session from its initialisation on: closed in order at the
// end of the program.
struct TSessionGuard {
  TNServer& Session;
  ~TSessionGuard() {
    BootLog("Connection closing...");
    try {
      Session.Done();
    } catch (const std::exception& e) {
      BootLog(std::string("Connection close error: ") + e.what());
    }
    BootLog("Connection close: ok");
  }
};

// The settings window as the application's main window, while it is shown.
class TSettingsWindow {
 public:
  // Creates the form over the session with the connect action and the wait
  // policy of its runs and shows it in a window of the maker; false (after
  // the message) when there is no screen.
  bool Show(TNServer& ASession, TServerConnectAction AConnect, const TWaitPolicy& AWait,
            const TNewMainFormWindow& ANewWindow) {
    FForm = std::make_unique<TMainForm>(ASession, std::move(AConnect), AWait);
    FForm->FormCreate();
    FWindow = ANewWindow(*FForm);
    if (!FWindow) {
      ShowAppMessage(
          "Окно настроек обновления недоступно: нет графического сеанса (переменная DISPLAY).",
          platform::MB_ICONWARNING);
      return false;
    }
    FWindow->Show();
    return true;
  }
  // Closes the window without asking; nothing when none is shown.
  void Close() {
    if (FWindow) FWindow->Close();
  }
  // Lets the window and the form go (before the application object does).
  void Release() {
    FWindow.reset();
    FForm.reset();
  }

 private:
  std::unique_ptr<TMainForm> FForm;
  std::shared_ptr<IMainFormWindow> FWindow;
};

[[noreturn]] void RaiseMissingSettingsFile() {
  RaiseLoggedError("Не найден файл параметров \"" + ClientIdentity.IniFileName + "\"");
}

// An update that a crash or power loss interrupted is finished (or undone)
// before anything else reads the installation, under the installation's
// lock, which is let go again: each update run takes it for itself. Returns
// the message (logged) when another update of the installation holds the
// lock: nothing was touched. A recovery that fails otherwise is logged; every
// update run tries again before it touches a file and then reports the
// failure as an update error.
std::optional<std::string> RecoverInterruptedUpdate() {
  try {
    RecoverInstallation(TUpdateEngine::GetExePath());
  } catch (const EInstallationBusy& busy) {
    return busy.Message;
  } catch (const platform::Exception&) {
  }
  return std::nullopt;
}

// The start ends before any update with the message shown (and logged): in
// update mode the client, which ended for the update, is started again once
// it has gone (waits in steps of AWait). Returns the exit code.
int EndBeforeTheRun(const std::string& message, const TWaitPolicy& AWait) {
  BootLog(message);
  ShowAppMessage(message, platform::MB_ICONERROR);
  if (HasParam("/UPDATEMODE")) {
    try {
      WaitForRootProcess(AWait);
    } catch (const std::exception& e) {
      BootLog(std::string("Waiting for the client failed: ") + e.what());
    }
    if (!ApplicationTerminated()) RestartClient(AWait);
  }
  BootLog("Updater finished");
  return 1;
}

// Everything after the single-instance check: the start routine, the
// recovery of an interrupted update, the bridge copy, the session and the
// update parameters, then the unattended run or the settings window with the
// message loop, every wait in steps of AWait. The clean-ups run on every way
// out. Returns the exit code.
int RunProgram(TNServer& session, TProgramWindows& windows, TSettingsWindow& settings,
               const TWaitPolicy& AWait) {
  // The settings window goes before the application object, on every way out.
  struct TReleaseSettings {
    TSettingsWindow& Settings;
    ~TReleaseSettings() { Settings.Release(); }
  } releaseSettings{settings};
  const std::string exeFolder = platform::ExeFolder();
  std::optional<platform::ERegistryStoreError> storeError;
  try {
    InitClientProcess(exeFolder + "/" + ClientIdentity.MainExeName, windows.BringToFront);
  } catch (const platform::ERegistryStoreError& e) {
    storeError = e;
  }
  BootLog("Updater is starting..");
  if (!windows.App.Unopened.empty()) {
    BootLog("The display could not be opened (" + windows.App.Unopened +
            "): running without windows");
    std::fprintf(
        stderr, "%s\n",
        ("Не удалось открыть дисплей (" + windows.App.Unopened + "): программа работает без окон.")
            .c_str());
  }
  // Another update of the installation runs: it is left alone.
  if (const std::optional<std::string> busy = RecoverInterruptedUpdate())
    return EndBeforeTheRun(*busy, AWait);
  if (storeError) {
    // The user is told which file is at fault and what to do.
    BootLog(storeError->Message);
    return EndBeforeTheRun(SettingsStoreMessage(*storeError), AWait);
  }
  TBridgeCopy bridge(exeFolder);
  if (!bridge.Path().empty()) RegisterLibraryClasses(bridge.Path());
  bool windowNeeded = !HasParam("/UPDATEMODE");
  if (!platform::FileExists(ClientIdentity.IniFileName)) RaiseMissingSettingsFile();
  session.Init(nullptr);
  TSessionGuard sessionGuard{session};
  try {
    ConnectAndLoadParams(session);
  } catch (const platform::EAbort&) {
    windowNeeded = true;  // declined by the user: nothing more to say
  } catch (...) {
    const std::string error = ErrorTextOf(std::current_exception());
    if (HasParam("/UPDATEMODE")) RecordUnconnectedRun(session, error);
    ShowAppMessage("Не удалось подключиться к серверу приложения.\r\r" + error,
                   platform::MB_ICONERROR);
    windowNeeded = true;
  }
  ProgressWindowEnabled = true;
  if (!windowNeeded) {
    try {
      RunUpdate(session, false, AWait);
    } catch (...) {
      windowNeeded = true;  // the run has shown its error
    }
  }
  // OK connects the way the start did when the server is chosen and no
  // session is open.
  const bool shown =
      windowNeeded && !ApplicationTerminated() &&
      settings.Show(
          session, [&session] { ConnectAndLoadParams(session); }, AWait, windows.NewMainFormWindow);
  if (shown && !ApplicationTerminated()) windows.App.App->exec();
  BootLog("Updater finished");
  return 0;
}

}  // namespace

int ProgramStart(int argc, char** argv) {
  // The settings window's slot comes first: the handlers' action refers to it.
  TSettingsWindow settings;
  // The standard server-error handlers are in place before anything runs.
  const std::shared_ptr<TNServerStdHandlers> handlers =
      RegisterStandardHandlers([&settings] { settings.Close(); });
  TNServer& session = *MainServer;
  InitBootLogFolder();
  if (!AcquireUpdaterMutex()) {
    // Another updater runs in this session: it is asked to come to the front,
    // and this one ends without a word.
    platform::SendInstanceMessage(
        MakeInstanceName(ClientIdentity.AppFolderName, ParamValue("/PREFIX", "")), "activate");
    return 0;
  }
  int exitCode = 0;
  {
    TProgramWindows windows(argc > 0 ? argv[0] : "updater.exe");
    ApplicationTitle = "Обновление клиентской части";
    platform::SetUIExceptionHandler(ShowException);
    try {
      // The user's step of the waits, read once here and handed down.
      exitCode = RunProgram(session, windows, settings, TWaitPolicy::FromEnvironment());
    } catch (...) {
      ShowException(std::current_exception());
      exitCode = 1;
    }
    RemoveInstanceHook();
  }
  TUpdaterParams::Free();
  ReleaseUpdaterMutex();
  return exitCode;
}
