// The world of the plug-in tests: a private registry with Payment.dll
// registered, the reference application server with the plug-in's data files
// and its users (ivanov an administrator, petrov not), the client
// framework's session to it, Qt windows offscreen, and messages recorded
// instead of shown. Everything the framework keeps process-wide is put back
// when the world ends.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "outside/clientfw/FormView_Qt.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/FwSession.h"
#include "outside/clientfw/LocalKernel.h"
#include "outside/clientfw/StdForm.h"
#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"
#include "support/AppServerRoot.h"
#include "support/Sandbox.h"

namespace payment_tests {

inline const std::string kPluginPath = std::string(BIN_DIR) + "/Payment.dll";

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "payment_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives to the end
  return *app;
}

// The plug-in's entry point of that name.
template <class T>
T Export(const char* AName) {
  return reinterpret_cast<T>(
      platform::LibrarySymbol(platform::LoadLibraryByPath(kPluginPath), AName));
}

// Messages the framework showed.
class TRecordedMessages : public IFwMessages {
 public:
  void ShowError(const std::string& AText) override { Errors.push_back(AText); }
  bool Confirm(const std::string& AText) override {
    Questions.push_back(AText);
    return Answer;
  }
  std::vector<std::string> Errors, Questions;
  bool Answer = true;
};

// Every key below AKey with its values: "key|name=value" lines.
inline std::vector<std::string> Dump(platform::TRegistry& ARegistry,
                                     const std::string& AKey = "Software") {
  std::vector<std::string> lines;
  for (const std::string& name : ARegistry.ValueNames(AKey))
    lines.push_back(AKey + "|" + name + "=" + ARegistry.ReadValue(AKey, name)->Text);
  lines.push_back(AKey + "|");
  for (const std::string& sub : ARegistry.SubKeys(AKey)) {
    std::vector<std::string> below = Dump(ARegistry, AKey + "\\" + sub);
    lines.insert(lines.end(), below.begin(), below.end());
  }
  return lines;
}

// The data files of the plug-in's providers, as the tests expect them.
inline void WriteDataFiles(const std::filesystem::path& AData) {
  std::ofstream(AData / "EXTSTATUS.txt")
      << "fields\tID:2:0:0\tVERSION:2:0:0\tCAPTION:0:100:0\nkey\tID\n"
         "row\t2\t1\tОтвергнут банком\nrow\t1\t1\tПринят банком\n"
         "row\t13\t1\tОжидает подтверждения\nrow\t3\t1\tИсполнен\n";
  std::ofstream(AData / "EXCHFILENUM.txt")
      << "fields\tFILE_DATE:1:0:0\tNUMTYPE:2:0:0\tFILE_NUM:2:0:0\nkey\tFILE_DATE\tNUMTYPE\n"
         "row\t2024-03-04\t1\t12\nrow\t2024-03-01\t2\t0\nrow\t2024-03-01\t1\t3\n"
         "row\t2024-03-01\t4\t8\n";
  std::ofstream(AData / "ORGROLE.txt")
      << "fields\tID:2:0:0\tCAPTION:0:100:0\nkey\tID\n"
         "row\t1\tПлательщик\nrow\t2\tПолучатель\nrow\t3\tБанк плательщика\n";
  std::ofstream(AData / "USERRIGHTS.txt")
      << "fields\tLOGIN:0:50:0\tADMIN:2:0:0\nrow\tivanov\t1\nrow\tpetrov\t0\n";
}

// The server's settings: ivanov (password "ivanov123") and petrov ("petrov123").
inline const char kServerSettings[] =
    "[server]\ndata=data\n[users]\n"
    "ivanov=ver3:DC0D8215C4F7128C66C2493C52FD53DE\n"
    "petrov=ver3:DE7AD1B4D960D86BF4E323CE2AFEA26B\n";

class TPaymentWorld {
 public:
  // Registers the plug-in, starts the server and logs in as the user.
  explicit TPaymentWorld(const std::string& AUser = "ivanov") {
    App();
    std::filesystem::create_directories(Sandbox.Root / "server/data");
    WriteDataFiles(Sandbox.Root / "server/data");
    Server =
        std::make_unique<testing_support::TAppServerRoot>(Sandbox.Root / "server", kServerSettings);
    Messages = std::make_shared<TRecordedMessages>();
    InstallQtClientFramework();
    SetFwMessages(Messages);
    if (Export<platform::TDllRegisterServer>("DllRegisterServer")() != platform::S_OK)
      throw std::runtime_error("Payment.dll did not register");
    Login(AUser);
    Kernel = platform::TComPtr<TLocalKernel>::Attach(new TLocalKernel());
  }

  ~TPaymentWorld() {
    CloseWindows();
    Kernel.Reset();
    Pump();
    CloseClientSession();
    SetFormViewFactory(nullptr);
    SetFwMessages(nullptr);
    SetCallPoster(nullptr);
    ProcessPostedCalls();
    // Every object of the plug-in has gone with its windows.
    EXPECT_EQ(Export<platform::TDllCanUnloadNow>("DllCanUnloadNow")(), platform::S_OK);
  }

  // Logs in anew as the user.
  void Login(const std::string& AUser) {
    OpenClientSession({"", Server->Server->Url()}, AUser, AUser + "123");
  }

  // Runs the Qt events (and the calls posted to them) that are waiting.
  static void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Closes every window still shown and lets the objects go.
  static void CloseWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->isVisible()) widget->close();
    Pump();
  }

  // The requests of the server's log whose item has the value.
  std::vector<testing_support::TLoggedRequest> Requests(const std::string& AItem,
                                                        const std::string& AValue) const {
    std::vector<testing_support::TLoggedRequest> found;
    for (const auto& request : Server->Server->Log())
      if (request.count(AItem) && request.at(AItem) == AValue) found.push_back(request);
    return found;
  }

  testing_support::TSandbox Sandbox;
  std::unique_ptr<testing_support::TAppServerRoot> Server;
  std::shared_ptr<TRecordedMessages> Messages;
  platform::TComPtr<TLocalKernel> Kernel;
};

// The framework object and window behind a client object.
inline TStdForm& FormOf(deskhost::IClientObject* AObject) {
  TClientObject* object = TClientObject::FromInterface(AObject);
  if (!object || !object->Form()) throw std::runtime_error("the object has no window");
  return *object->Form();
}

template <class T>
T& FormOf(deskhost::IClientObject* AObject) {
  auto* form = dynamic_cast<T*>(&FormOf(AObject));
  if (!form) throw std::runtime_error("the window is of another kind");
  return *form;
}

// Runs the action once the modal window is up (inside ShowModal's loop).
inline void WhenModal(std::function<void()> AAction) {
  QTimer::singleShot(20, [AAction] {
    if (!QApplication::activeModalWidget()) return WhenModal(AAction);
    AAction();
  });
}

}  // namespace payment_tests
