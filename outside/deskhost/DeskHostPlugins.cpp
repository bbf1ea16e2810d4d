/*
 * Carries out one plug-in command and turns its outcome into an exit code. RunRegisterMode loads a
 * library and calls its entry point, with neither Qt nor a session. RunOpenMode starts Qt, logs in
 * and opens the object through a local kernel, then either runs it as a processor or shows it and
 * enters the event loop, which the timer of WatchClient ends. Teardown releases the object, then
 * the kernel, then runs posted calls, and closes the session last.
 */
#include "outside/deskhost/DeskHostPlugins.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside/clientfw/FormView_Qt.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/FwSession.h"
#include "outside/clientfw/LocalKernel.h"
#include "platform/ComObj.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"

using namespace platform;

namespace {

int Fail(const std::string& AText) {
  std::fprintf(stderr, "DeskHost.exe: %s\n", AText.c_str());
  return 1;
}

std::string ReadText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) throw EClientError("Не удалось прочитать файл настроек " + APath);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The password: $DESKHOST_PASSWORD, else asked in a window; false when the
// user cancelled.
bool Password(const std::string& AUserName, std::string& APassword) {
  // A variable that is set but empty counts as an answer: the password is then empty and no window
  // asks.
  if (const char* password = std::getenv("DESKHOST_PASSWORD")) {
    APassword = password;
    return true;
  }
  return AskPassword(AUserName, APassword);
}

// Ends the client as a person expects: once $DESKHOST_EXIT_FILE says so or
// SIGTERM or SIGINT came, every window closes and the event loops end; once
// AShown is set and no window is visible any more (the user closed the
// last), the event loop ends.
void WatchClient(QApplication& AApp, const volatile sig_atomic_t& AStop, const bool& AShown) {
  const char* file = std::getenv("DESKHOST_EXIT_FILE");
  const std::string path = file ? file : "";
  auto* timer = new QTimer(&AApp);
  // The path is copied because the lambda outlives this call. The two flags are held by reference,
  // so they must live as long as the application that owns the timer.
  QObject::connect(timer, &QTimer::timeout, [path, &AStop, &AShown] {
    if (AStop || ExitFileSays(path)) {
      // Repeated on each tick while the condition holds, so a window opened in between is closed
      // too.
      QApplication::closeAllWindows();
      QCoreApplication::quit();
      return;
    }
    // Until the object is shown, having no visible window is normal and must not end the loop.
    if (!AShown) return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Closed windows may only be hidden and still be in the list, so visibility is tested, not
    // whether the list is empty.
    if (std::none_of(windows.begin(), windows.end(), [](QWidget* w) { return w->isVisible(); }))
      QCoreApplication::quit();
  });
  timer->start(50);
}

// Runs the processor and prints its result.
int RunProcessor(TComPtr<deskhost::IClientObject>& AObject) {
  TComPtr<deskhost::IProcessor> processor = AObject.Query<deskhost::IProcessor>();
  TVariantHolder a, b, c;
  TBstr result;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // A failure with a description is thrown to RunOpenMode, which reports it; one without gives
  // exit code 1. A cancelled run is no failure: it prints CANCEL and returns 0.
  if (Failed(processor->Process(&a, &b, &c, result.Out(), &ok))) {
    const std::string text = ComErrorDescription(processor.Get());
    if (!text.empty()) throw EClientError(text);
    return 1;
  }
  std::printf("%s%s\n", ok ? "OK " : "CANCEL", ok ? result.Utf8().c_str() : "");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int RunRegisterMode(const TParamList& AParams) {
  // /UNREGSERVER wins when both switches are given.
  const bool unregister = AParams.HasParam("/UNREGSERVER");
  const std::string path = AParams.ParamValue(unregister ? "/UNREGSERVER" : "/REGSERVER", "");
  try {
    void* library = LoadLibraryByPath(path);
    auto entry = reinterpret_cast<TDllRegisterServer>(
        LibrarySymbol(library, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
    if (!entry) return Fail(path + " has no registration entry point");
    const HRESULT result = entry();
    if (Failed(result)) {
      char code[16];
      // The cast prints the bit pattern of the signed result: E_FAIL appears as 0x80004005.
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
      return Fail(std::string(unregister ? "unregistering " : "registering ") + path +
                  " failed with " + code);
    }
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", path.c_str());
    return 0;
  } catch (const Exception& E) {
    return Fail(E.Message);
  }
}

bool ExitFileSays(const std::string& AFile) {
  if (AFile.empty()) return false;
  std::error_code ec;
  if (std::filesystem::exists(AFile, ec)) return true;
  const std::filesystem::path folder = std::filesystem::path(AFile).parent_path();
  // For "/tmp/w/exit" the folder is "/tmp/w". A bare "exit" has no folder part, so only the file
  // itself counts. An error while checking the folder is not taken as its absence, so the client
  // keeps running.
  return !folder.empty() && !std::filesystem::exists(folder, ec) && !ec;
}

int RunOpenMode(int argc, char** argv, const TParamList& AParams,
                const volatile sig_atomic_t& AStopRequested) {
  bool shown = false;  // outlives the application and its watch
  QApplication app(argc, argv);
  InstallQtClientFramework();
  WatchClient(app, AStopRequested, shown);
  int code = 0;
  try {
    TClientConnection connection;
    if (AParams.HasParam("/INI"))
      connection.SettingsText = ReadText(AParams.ParamValue("/INI", ""));
    connection.URL = AParams.ParamValue("/URL", "");
    const std::string user = AParams.ParamValue("/USER", "nobody");
    std::string password;
    // The user "nobody" logs in with an empty password and is never asked. Cancelling the question
    // ends in exit code 1 without a message.
    if (user != "nobody" && !Password(user, password)) throw EClientAbort();
    OpenClientSession(connection, user, password);
    const std::string progID = AParams.ParamValue("/OPEN", "");
    TComPtr<TLocalKernel> kernel = TComPtr<TLocalKernel>::Attach(new TLocalKernel());
    TComPtr<deskhost::IClientObject> object = kernel->OpenObject(
        progID, AParams.ParamValue("/NAME", progID), AParams.ParamValue("/PARAMS", ""));
    if (object.Query<deskhost::IProcessor>()) {
      code = RunProcessor(object);
    } else {
      if (Failed(object->Show())) throw EClientError(ComErrorDescription(object.Get()));
      VARIANT_BOOL visible = VARIANT_FALSE;
      object->Get_Visible(&visible);
      TBstr caption;
      object->Get_Caption(caption.Out());
      std::printf("opened %s: %s\n", progID.c_str(), caption.Utf8().c_str());
      // Output to a pipe is buffered, so without the flush a reader would not see this line while
      // the window is open.
      std::fflush(stdout);
      shown = true;
      // A stop signal that came while the object was being opened skips the loop, and so does an
      // object that is not visible after Show.
      if (visible && !AStopRequested) app.exec();
    }
    object.Reset();
    kernel.Reset();
    ProcessPostedCalls();
  } catch (const EClientAbort&) {
    code = 1;  // declined by the user, who knows
  } catch (const std::exception& E) {
    std::printf("failed: %s\n", E.what());
    std::fflush(stdout);
    FwMessages().ShowError(E.what());
    code = 1;
  }
  QCoreApplication::processEvents();
  // An exception skips the call inside the try block, so calls posted by then run here, before the
  // session closes.
  ProcessPostedCalls();
  // Also reached when the login failed or was declined.
  CloseClientSession();
  std::printf("closed %d\n", code);
  std::fflush(stdout);
  return code;
}
