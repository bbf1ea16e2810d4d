// Draws the program's windows offscreen into PNG files, for a look at them
// without a display: screenshots <folder>.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <chrono>
#include <cstdio>

#include "common/BootLog.h"
#include "common/TransferProgress.h"
#include "dialogs/Msg_Dlg_Form.h"
#include "dialogs/NErrorDlg_Form.h"
#include "dialogs/Status_Form.h"
#include "session/NServerMain.h"
#include "updater/Main_Form_Window.h"
#include "updater/Main_Proc.Connect.h"
#include "updater/Prog_Form.h"

namespace {

// Shows the window itself, so callers pass one that is only filled in. The rounds of events let
// layout and painting finish before the grab; a failed save is printed and returned, and the
// caller carries on.
bool Save(QWidget& window, const QString& folder, const char* name) {
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QString file = folder + "/" + name + ".png";
  bool ok = window.grab().save(file);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.toLocal8Bit().constData());
  return ok;
}

// Init has to run before a form is made from the dialog, so this does both steps and returns a
// dialog ready for use.
TMsgDlg Prepared(TMsgDlgType type, const std::string& msg, const std::string& info,
                 TMsgDlgButtons buttons) {
  TMsgDlg dlg(type, msg, info, buttons);
  dlg.Init();
  return dlg;
}

bool MessageDialogs(const QString& folder) {
  bool ok = true;
  TMsgDlgForm warning(Prepared(mtWarning, "Клиентская программа ещё работает", "", {mbOK}));
  ok &= Save(warning, folder, "MsgDlg_Warning");

  // Passes an empty button set and an info text, the part that ShowInfo opens below.
  TMsgDlgForm error(Prepared(mtError, "Не удалось соединиться с сервером приложений",
                             "Адрес: https://appserver:8443/\nКод ошибки: 0x80004004\n"
                             "Повторите попытку позже или обратитесь к администратору.",
                             {}));
  // Shown and laid out first, so that the details open in a visible window as they would for a
  // user. The second show inside Save then changes nothing.
  error.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  error.ShowInfo();
  ok &= Save(error, folder, "MsgDlg_ErrorDetails");

  std::string lines;
  // Three hundred lines are far more than a screen holds, to see how the dialog copes with a text
  // too long for it.
  for (int i = 1; i <= 300; ++i)
    lines += "Файл bin\\module" + std::to_string(i) + ".dll не найден в эталонной копии\n";
  TMsgDlgForm longText(Prepared(mtInformation, lines, "", {mbYes, mbNo, mbCancel}));
  ok &= Save(longText, folder, "MsgDlg_Long");
  return ok;
}

bool StatusWindow(const QString& folder) {
  // The two flags are combined, so the picture has both the cancel and the hide button.
  TStatusFormAdapter status(kStatusCancelButton | kStatusHideButton);
  status.SetCaption("Выполнение задания на сервере...");
  status.SetInfo("Сравнение файлов клиента с эталонной копией: обработано 120 из 310");
  // The maximum is set before the position, and both repeat the numbers in the text: 120 of 310, a
  // bar a little over a third full.
  status.SetMax(310);
  status.SetPosition(120);
  return Save(status.Form(), folder, "StatusForm");
}

// Draws two kinds of server error: a single one that carries parameters for ignoring it, and a
// list of several. The last argument of Init is true for the first and false for the second.
bool ServerErrorDialogs(const QString& folder) {
  TNErrorDlg ignorable;
  ignorable.Init(
      R"(<ERROR code="12"><MESSAGE><![CDATA[Сумма платежа превышает лимит по счёту 40702810]]>)"
      R"(</MESSAGE><IGNORE_PARAMS><IGNORE_PARAMS CODE="12" PARAM="40702"/></IGNORE_PARAMS></ERROR>)",
      "Сумма платежа превышает лимит по счёту 40702810", "limit=100000; amount=125000", true, true);
  TNErrorDlgForm ignorableForm(ignorable);
  bool ok = Save(ignorableForm, folder, "NErrorDlg_Ignorable");

  TNErrorDlg list;
  // The items mix flags 0 and 1, and the third message is long, to show how the list treats each
  // kind and a text that needs more room.
  list.Init(
      R"(<ERROR code="9"><ERROR-LIST>)"
      R"(<ITEM flags="0"><MESSAGE><![CDATA[Проводка 1: счёт 20202 не найден]]></MESSAGE></ITEM>)"
      R"(<ITEM flags="1"><MESSAGE><![CDATA[Проводка 2: нулевая сумма]]></MESSAGE></ITEM>)"
      R"(<ITEM flags="1"><MESSAGE><![CDATA[Проводка 3: дата операции раньше даты )"
      R"(открытия операционного дня, документ будет проведён задним числом]]></MESSAGE></ITEM>)"
      R"(</ERROR-LIST></ERROR>)",
      "Ошибки проводок", "", true, false);
  TNErrorDlgForm listForm(list);
  ok &= Save(listForm, folder, "NErrorDlg_List");
  return ok;
}

}  // namespace

// The settings window in one state: the checked kind, the paths and the
// component list as the form would load them.
bool SettingsWindow(const QString& folder, const char* name, int kind, const std::string& path,
                    const std::string& exPathes, std::vector<TComponentLine> lines) {
  // The form gets its state by hand in the lines below, so no settings are loaded from a server;
  // the callback is there only because the constructor wants one.
  TMainForm form(*MainServer, [] { ConnectAndLoadParams(*MainServer); });  // OK is never pressed
  form.CheckKind(kind);
  form.edtPath = path;
  form.edtExPathes = exPathes;
  form.lstList = std::move(lines);
  // The list is put in directly, so the count of checked lines must be brought in step by hand.
  // The list used by three of the pictures gives 1.
  for (const TComponentLine& line : form.lstList)
    if (line.Checked) ++form.FCountChecked;
  // Built last, once the form holds its whole state, so the window starts out with it.
  TMainFormWindow window(form);
  return Save(window, folder, name);
}

bool SettingsWindows(const QString& folder) {
  const std::vector<TComponentLine> lines = {{"Конфигурация подключения", false, true},
                                             {"Клиентское приложение", true, false}};
  // The list goes in by value, so each window gets its own copy and the next one starts from the
  // same lines.
  bool ok = SettingsWindow(folder, "MainForm_Share", 1, "//fileserver/Эталон/Клиент", "", lines);
  ok &= SettingsWindow(folder, "MainForm_Server", 2, "", "", lines);
  // The extended list shows both ways to write paths: separated by semicolons, and in quotes where
  // a path contains a space.
  ok &= SettingsWindow(
      folder, "MainForm_ExtendedList", 4, "",
      "//fs1/client;//fs2/client \"/mnt/общая папка/client\"",
      {{"Конфигурация подключения", true, true}, {"Клиентское приложение", true, false}});
  // Kind 0 leaves all choices open, the state before the user has picked a source.
  ok &= SettingsWindow(folder, "MainForm_NothingChosen", 0, "", "", lines);
  return ok;
}

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : "screenshots";
  QDir().mkpath(folder);
  bool ok = true;

  TProgForm waiting;
  waiting.SetCaption("Обновление файлов программы");
  waiting.SetStatusText("Ожидание завершения клиента");
  for (int i = 0; i < 37; ++i) waiting.SetStatus("Ожидание завершения клиента");
  ok &= Save(waiting, folder, "ProgForm");
  TProgForm copying;
  copying.SetCaption("Обновление файлов программы");
  copying.SetStatusText("Процесс обновления..");
  {
    // Twelve files of a megabyte copied in a second and a half, the
    // thirteenth on its way.
    const auto origin = std::chrono::steady_clock::now();
    auto now = origin;
    TTransferProgress progress(std::shared_ptr<IProgressWindow>(&copying, [](IProgressWindow*) {}),
                               40, int64_t{80} << 20, "скопирован", [&now] { return now; });
    for (int i = 0; i < 12; ++i) {
      const std::string name = "reports\\form" + std::to_string(i + 1) + ".bpl";
      progress.FileStarted(name, 1 << 20);
      now += std::chrono::milliseconds(125);
      progress.BytesMoved(name, 1 << 20);
      progress.FileFinished(name);
    }
    progress.FileStarted("lib\\reports.so", 5 << 20);
    now += std::chrono::milliseconds(250);
    progress.BytesMoved("lib\\reports.so", 1 << 20);
  }
  ok &= Save(copying, folder, "ProgForm_Transfer");
  ApplicationTitle = "Обновление клиента";
  ok &= MessageDialogs(folder);
  ok &= StatusWindow(folder);
  ok &= ServerErrorDialogs(folder);
  ok &= SettingsWindows(folder);
  return ok ? 0 : 1;
}
