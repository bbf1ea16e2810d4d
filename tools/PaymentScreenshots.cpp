// Draws the Payment plug-in's windows with data from an application server
// into PNG files:
//   payment_screenshots <server address> <login> <folder>
// The password comes from $DESKHOST_PASSWORD. The tool registers Payment.dll
// (beside it) in the registry store in force, logs in, opens the lists and
// editors of the external statuses and of the file numbering and the role
// choice, and saves each window as it shows.
#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "outside/clientfw/FormView_Qt.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/FwSession.h"
#include "outside/clientfw/LocalKernel.h"
#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdListForm.h"
#include "platform/DynamicLibrary.h"

using namespace platform;
using deskhost::IClientObject;

namespace {

bool Save(QWidget* AWindow, const QString& AFolder, const char* AName) {
  // Several rounds, because handling one event (a layout, say) can post others that must run
  // before the picture is taken.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString file = AFolder + "/" + AName + ".png";
  // A null window is reported as FAILED like a file that can't be written, so the run goes on to
  // the next window.
  const bool ok = AWindow && AWindow->grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.toLocal8Bit().constData());
  return ok;
}

// Shows the object's window and saves it.
bool Shot(TComPtr<IClientObject>& AObject, const QString& AFolder, const char* AName) {
  // The form is asked for only after Show. Save needs the widget behind it, which is reached
  // through the implementation object and not through the interface.
  if (Failed(AObject->Show())) throw EClientError(ComErrorDescription(AObject.Get()));
  TClientObject* object = TClientObject::FromInterface(AObject.Get());
  return Save(FormWidget(*object->Form()), AFolder, AName);
}

TComPtr<IClientObject> Editor(TLocalKernel& AKernel, const std::string& AEditor,
                              const std::string& AInstance, const std::string& AParams) {
  TBstr name(AEditor), instance(AInstance), params(AParams);
  TComPtr<IUnknown> editorObject;
  TComPtr<IClientObject> editor;
  // The second call needs the object delivered by the first. The first failure stops the chain, so
  // LastError still speaks of the call that failed.
  if (Failed(AKernel.GetEditorObject(name.Get(), editorObject.Out())) ||
      Failed(AKernel.CreateEditor(name.Get(), editorObject.Get(), instance.Get(), params.Get(),
                                  editor.Out())))
    throw EClientError(AKernel.LastError());
  return editor;
}

// A picture that can't be saved only clears the result and the next window is still drawn, while
// an error from the kernel is thrown and ends the run.
bool ReferenceBooks(TLocalKernel& AKernel, const QString& AFolder) {
  bool ok = true;
  TComPtr<IClientObject> statuses = AKernel.OpenObject("Payment.ExtStatusModule", "Statuses", "");
  ok &= Shot(statuses, AFolder, "Payment_ExtStatusList");
  // Needs a status with ID 3 on the server; the editor further down gets no parameters and so
  // shows a new record.
  TComPtr<IClientObject> status = Editor(AKernel, "EXTSTATUS", "ExtStatusEdit_3", "ID=3");
  ok &= Shot(status, AFolder, "Payment_ExtStatusEditor");
  TComPtr<IClientObject> fresh = Editor(AKernel, "EXTSTATUS", "ExtStatusEdit_new", "");
  ok &= Shot(fresh, AFolder, "Payment_ExtStatusEditor_New");

  TComPtr<IClientObject> counters = AKernel.OpenObject("Payment.ExchFileNumModule", "Counters", "");
  ok &= Shot(counters, AFolder, "Payment_ExchFileNumList");
  // A cast to a reference throws std::bad_cast if the form is of another kind, and main reports
  // that.
  auto& list = dynamic_cast<TStdListForm&>(*TClientObject::FromInterface(counters.Get())->Form());
  // Makes one record current, so the three fields read below belong together.
  list.cds.SetRecNo(0);
  const std::string date = list.cds.FieldByName("FILE_DATE").AsString();
  const std::string type = list.cds.FieldByName("NUMTYPE").AsString();
  const std::string number = list.cds.FieldByName("FILE_NUM").AsString();
  // For type 5 and number 12 with a date D the instance is "FileNumEdit_D_5" and the parameters
  // are "FILE_DATE=D,NUMTYPE=5,FILE_NUM=12".
  TComPtr<IClientObject> counter =
      Editor(AKernel, "EXCHFILENUM", "FileNumEdit_" + date + "_" + type,
             "FILE_DATE=" + date + ",NUMTYPE=" + type + ",FILE_NUM=" + number);
  ok &= Shot(counter, AFolder, "Payment_ExchFileNumEditor");
  QApplication::closeAllWindows();
  // Lets the closed windows finish their pending events while the objects above are still held.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  return ok;
}

// Opens the role choice; its modal window is saved with two roles chosen,
// then cancelled.
bool RoleChoice(TLocalKernel& AKernel, const QString& AFolder) {
  TComPtr<IClientObject> object = AKernel.OpenObject("Payment.RoleChoiceObject", "Roles", "");
  TComPtr<deskhost::IProcessor> processor = object.Query<deskhost::IProcessor>();
  bool ok = false;
  // Process doesn't return while its modal window is open, so the work is done from a timer inside
  // that window's event loop. The function captures itself by reference to be able to run again,
  // which holds because it lives until Process has returned.
  std::function<void()> whenModal = [&] {
    QWidget* window = QApplication::activeModalWidget();
    // The window isn't up yet: look again in 20 ms.
    if (!window) return void(QTimer::singleShot(20, whenModal));
    if (auto* table = window->findChild<QTableView*>("Grid")) {
      const auto rows = QItemSelectionModel::Select | QItemSelectionModel::Rows;
      table->selectionModel()->select(table->model()->index(0, 0), rows);
      // Select without Clear adds to the selection, so the first and third rows end up chosen
      // together. With fewer than three rows this index is invalid and selects nothing.
      table->selectionModel()->select(table->model()->index(2, 0), rows);
    }
    ok = Save(window, AFolder, "Payment_RoleChoice");
    // This click is what ends the modal loop. The caption has to match exactly, or Process would
    // go on waiting.
    for (QPushButton* button : window->findChildren<QPushButton*>())
      if (button->text() == "Отмена") button->click();
  };
  // Must be armed before Process, which blocks from then on.
  QTimer::singleShot(20, whenModal);
  TVariantHolder a, b, c;
  TBstr result;
  VARIANT_BOOL chosen = VARIANT_FALSE;
  // Cancelling doesn't count as a failure, and the chosen flag isn't looked at; the result tells
  // only whether the picture was saved.
  if (Failed(processor->Process(&a, &b, &c, result.Out(), &chosen)))
    throw EClientError(ComErrorDescription(processor.Get()));
  return ok;
}

}  // namespace

// Exit code 2 means wrong arguments, 1 an error or a picture not written, 0 that all were written.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: payment_screenshots <server address> <login> <folder>\n");
    return 2;
  }
  // Has to precede QApplication, which picks its platform when built. A platform already set by
  // the user is kept.
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[3]);
  QDir().mkpath(folder);
  InstallQtClientFramework();
  bool ok = true;
  try {
    // Resolved from the running executable and not from the current folder, so the tool can be
    // started from anywhere.
    const std::string plugin =
        (std::filesystem::canonical("/proc/self/exe").parent_path() / "Payment.dll").string();
    auto registerServer = reinterpret_cast<TDllRegisterServer>(
        LibrarySymbol(LoadLibraryByPath(plugin), "DllRegisterServer"));
    if (!registerServer || Failed(registerServer()))
      throw EClientError("Payment.dll did not register");
    const char* password = std::getenv("DESKHOST_PASSWORD");
    OpenClientSession({"", argv[1]}, argv[2], password ? password : "");
    // Attach takes over the reference the new object starts with; adding another would keep the
    // kernel alive for good.
    TComPtr<TLocalKernel> kernel = TComPtr<TLocalKernel>::Attach(new TLocalKernel());
    ok &= ReferenceBooks(*kernel.Get(), folder);
    ok &= RoleChoice(*kernel.Get(), folder);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "payment_screenshots: %s\n", E.what());
    ok = false;
  }
  // The kernel was released at the end of the try block; events left over from its windows run
  // before the session closes.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  CloseClientSession();
  return ok ? 0 : 1;
}
