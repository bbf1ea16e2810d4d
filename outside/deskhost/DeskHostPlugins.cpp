/*
 * Runs the host's two plug-in modes and turns their outcome into an exit code and lines of text.
 * Registration loads a library and calls one of its two entry points. Opening creates the Qt
 * application, logs in and gets the object from a local kernel, then either runs it as a processor
 * or shows its window. Shutdown has a fixed order: object and kernel are released, posted calls
 * run, and the session closes last.
 */
#include "outside/deskhost/DeskHostPlugins.h"

#include <QApplication>
#include <QInputDialog>
#include <QTimer>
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

// The password: $DESKHOST_PASSWORD, else asked in a dialog; false when the
// user cancelled.
bool Password(const std::string& AUserName, std::string& APassword) {
  // A variable that is set but empty still counts as the password; only an unset one leads to the
  // dialog.
  if (const char* password = std::getenv("DESKHOST_PASSWORD")) {
    APassword = password;
    return true;
  }
  bool ok = false;
  const QString text = QInputDialog::getText(
      nullptr, "Вход в систему", QString::fromStdString("Пароль пользователя " + AUserName + ":"),
      QLineEdit::Password, "", &ok);
  APassword = text.toStdString();
  return ok;
}

// Closes every window and ends the event loop once $DESKHOST_EXIT_FILE
// exists, as the client ends on that file in its other mode.
void WatchExitFile(QApplication& AApp) {
  const char* file = std::getenv("DESKHOST_EXIT_FILE");
  if (!file || !*file) return;
  // The application owns the timer, and the lambda holds its own copy of the path because it
  // outlives this function.
  auto* timer = new QTimer(&AApp);
  const std::string path = file;
  QObject::connect(timer, &QTimer::timeout, [path] {
    // With an error code the check does not throw inside the event loop; a check that fails counts
    // as "not there yet" and is repeated 50 ms later.
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return;
    QApplication::closeAllWindows();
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
  if (Failed(processor->Process(&a, &b, &c, result.Out(), &ok))) {
    // A failure with a description is thrown, so that RunOpenMode reports it; one without a
    // description gives only exit code 1. A run that was cancelled is no failure: it prints CANCEL
    // and returns 0.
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
  // When both switches are given, unregistering wins.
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
      // The cast to unsigned prints the usual form of a result code: -2147467259 becomes
      // 0x80004005.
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

int RunOpenMode(int argc, char** argv, const TParamList& AParams) {
  // The application object has to exist before the password dialog, the timer and any window.
  QApplication app(argc, argv);
  InstallQtClientFramework();
  WatchExitFile(app);
  int code = 0;
  try {
    TClientConnection connection;
    if (AParams.HasParam("/INI"))
      connection.SettingsText = ReadText(AParams.ParamValue("/INI", ""));
    connection.URL = AParams.ParamValue("/URL", "");
    const std::string user = AParams.ParamValue("/USER", "nobody");
    std::string password;
    // The user "nobody" logs in with an empty password and is not asked. Cancelling the dialog
    // skips the login and ends with code 1.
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
      std::fflush(stdout);
      // The loop is entered only for a visible window, since otherwise there would be no window
      // whose closing could end it.
      if (visible) app.exec();
    }
    object.Reset();
    kernel.Reset();
    ProcessPostedCalls();
  } catch (const EClientAbort&) {
    code = 1;  // declined by the user, who knows
  } catch (const std::exception& E) {
    // The text is printed and flushed before the message box, so a reader of the output has it
    // while the box is still open.
    std::printf("failed: %s\n", E.what());
    std::fflush(stdout);
    FwMessages().ShowError(E.what());
    code = 1;
  }
  // Both outcomes come through here. After an exception, unwinding has already released the object
  // and the kernel, and calls still waiting are run before the session closes.
  QCoreApplication::processEvents();
  ProcessPostedCalls();
  CloseClientSession();
  std::printf("closed %d\n", code);
  std::fflush(stdout);
  return code;
}
