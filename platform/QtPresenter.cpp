#include "platform/QtPresenter.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <cstdlib>
#include <vector>

#include "platform/UIThread.h"

namespace platform {

namespace {

struct TButtonMap {
  QMessageBox::StandardButton Button;
  int Id;
};

// Translates Qt's buttons back to result identifiers. Each button that ButtonsOf can offer needs
// an entry, or pressing it would yield the safe answer.
const TButtonMap buttonIds[] = {
    {QMessageBox::Ok, IDOK},       {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

QMessageBox::StandardButtons ButtonsOf(unsigned flags) {
  // The type is a number in the low four bits, not a set of bits: flags 0x124 give 4, so Yes and
  // No. Types without a case get a lone OK.
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE:
      return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
      return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL:
      return QMessageBox::Retry | QMessageBox::Cancel;
    default:
      return QMessageBox::Ok;
  }
}

QMessageBox::Icon IconOf(unsigned flags) {
  // Compared as a whole field, because 0x30 (warning) contains the bits of both 0x10 and 0x20.
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The buttons' texts: the program's windows speak Russian, whatever
// translations of Qt the machine has.
struct TButtonText {
  QMessageBox::StandardButton Button;
  const char* Text;
};

const TButtonText buttonTexts[] = {
    {QMessageBox::Ok, "ОK"},
    {QMessageBox::Cancel, "Отмена"},
    {QMessageBox::Abort, "Прервать"},
    {QMessageBox::Retry, "Повторить"},
    {QMessageBox::Ignore, "Пропустить"},
    {QMessageBox::Yes, "Да"},
    {QMessageBox::No, "Нет"},
};

// The window a new dialog is shown over: the active modal dialog, else the
// active window, else a visible always-on-top window of the program.
QWidget* DialogOwner(const QWidget& dialog) {
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != &dialog) return modal;
  if (QWidget* active = QApplication::activeWindow(); active && active != &dialog) return active;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != &dialog && window->isVisible() &&
        window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
      return window;
  return nullptr;
}

bool AnyWindowOnTop(const QWidget& dialog) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != &dialog && window->isVisible() &&
        window->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
      return true;
  return false;
}

// Qt's messages while the application object is made: a display that does
// not open makes Qt complain before the program can say it in its own words.
void DropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// An unset variable and an empty one both give "", so callers treat them alike.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The window systems to try, as Qt's platform list ("wayland;xcb"), and how
// the session names them, for the log.
void NamedWindowSystems(std::string& platforms, std::string& named) {
  platforms = Env("QT_QPA_PLATFORM");
  if (!platforms.empty()) {
    named = "QT_QPA_PLATFORM=" + platforms;
    return;
  }
  // With WAYLAND_DISPLAY=wayland-0 and DISPLAY=:0, platforms becomes "wayland;xcb" and named
  // "WAYLAND_DISPLAY=wayland-0, DISPLAY=:0".
  auto add = [&](const std::string& platform, const char* variable) {
    if (Env(variable).empty()) return;
    platforms += (platforms.empty() ? "" : ";") + platform;
    named += (named.empty() ? "" : ", ") + std::string(variable) + "=" + Env(variable);
  };
  add("wayland", "WAYLAND_DISPLAY");
  add("xcb", "DISPLAY");
}

}  // namespace

TApplication CreateApplication(const char* programName) {
  // Qt keeps references to the arguments for the application's life.
  static std::vector<std::string> args;
  static std::vector<char*> argv;
  static int argc = 0;
  std::string platforms, named;
  NamedWindowSystems(platforms, named);
  args = {programName};
  // Qt ends the process when no platform of its list opens: "minimal", which
  // always does, comes last, and tells that none of the others did.
  if (!platforms.empty()) args.insert(args.end(), {"-platform", platforms + ";minimal"});
  argv.clear();
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  argc = static_cast<int>(args.size());
  TApplication result;
  if (platforms.empty()) {
    result.App = std::make_unique<QCoreApplication>(argc, argv.data());
    return result;
  }
  const QtMessageHandler previous = qInstallMessageHandler(DropQtMessages);
  result.App = std::make_unique<QApplication>(argc, argv.data());
  qInstallMessageHandler(previous);
  result.Windows = QGuiApplication::platformName() != "minimal";
  if (!result.Windows && platforms.rfind("minimal", 0) != 0) result.Unopened = named;
  return result;
}

void StandAbove(QWidget& dialog) {
  const bool onTop = AnyWindowOnTop(dialog);
  QPointer<QWidget> owner = DialogOwner(dialog);
  if (onTop) dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // The owner may go while the dialog is shown: only its window handle is
  // kept, through a guarded pointer of Qt's.
  dialog.winId();
  if (owner && dialog.windowHandle()) {
    owner->winId();
    dialog.windowHandle()->setTransientParent(owner->windowHandle());
  }
}

int TQtPresenter::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  int result = SafeAnswer(flags);
  RunOnUIThreadAndWait([&] {
    QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text),
                    ButtonsOf(flags));
    for (const TButtonText& text : buttonTexts)
      if (QAbstractButton* button = box.button(text.Button))
        button->setText(QString::fromUtf8(text.Text));
    QList<QAbstractButton*> buttons = box.buttons();
    if ((flags & MB_DEFBUTTON2) && buttons.size() > 1)
      box.setDefaultButton(qobject_cast<QPushButton*>(buttons[1]));
    StandAbove(box);
    box.exec();
    QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (const TButtonMap& map : buttonIds)
      if (map.Button == pressed) result = map.Id;
  });
  return result;
}

bool TQtPresenter::InputBox(const std::string& caption, const std::string& prompt,
                            std::string& value, bool secret) {
  bool accepted = false;
  RunOnUIThreadAndWait([&] {
    QInputDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setLabelText(QString::fromStdString(prompt));
    dialog.setTextEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(QString::fromStdString(value));
    dialog.setOkButtonText(QString::fromUtf8("ОK"));
    dialog.setCancelButtonText(QString::fromUtf8("Отмена"));
    StandAbove(dialog);
    accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) value = dialog.textValue().toStdString();
  });
  return accepted;
}

// The result is whatever showQt returns; kind and text are not used here.
int TQtPresenter::ShowModal(const std::string& kind, const std::string& text,
                            const std::function<int()>& showQt, int safeAnswer) {
  int result = safeAnswer;
  RunOnUIThreadAndWait([&] { result = showQt(); });
  return result;
}

}  // namespace platform
