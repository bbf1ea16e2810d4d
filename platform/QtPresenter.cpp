/*
 * Shows the program's questions in real Qt windows and picks the Qt platform at startup.
 * CreateApplication must run first, since widgets need the application object; it turns the
 * session's environment variables into a platform list for Qt and reports which kind of
 * application came out. Each presenter call then passes a lambda to RunOnUIThreadAndWait. The
 * lambda writes its answer into the caller's locals by reference, so those must stay alive until
 * it has run.
 */
#include "platform/QtPresenter.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
  // The pointers lead into the strings of args, so they are taken only once args is complete.
  argv.clear();
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  argc = static_cast<int>(args.size());
  TApplication result;
  if (platforms.empty()) {
    result.App = std::make_unique<QCoreApplication>(argc, argv.data());
    return result;
  }
  result.App = std::make_unique<QApplication>(argc, argv.data());
  result.Windows = QGuiApplication::platformName() != "minimal";
  // A list that itself starts with "minimal" asked for no windows, so nothing is reported as
  // unopened.
  if (!result.Windows && platforms.rfind("minimal", 0) != 0) result.Unopened = named;
  return result;
}

int TQtPresenter::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  int result = SafeAnswer(flags);
  RunOnUIThreadAndWait([&] {
    QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text),
                    ButtonsOf(flags));
    QList<QAbstractButton*> buttons = box.buttons();
    if ((flags & MB_DEFBUTTON2) && buttons.size() > 1)
      box.setDefaultButton(qobject_cast<QPushButton*>(buttons[1]));
    box.exec();
    QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    // A button missing from the table, such as NoButton, leaves the safe answer in place.
    for (const TButtonMap& map : buttonIds)
      if (map.Button == pressed) result = map.Id;
  });
  return result;
}

bool TQtPresenter::InputBox(const std::string& caption, const std::string& prompt,
                            std::string& value, bool secret) {
  bool accepted = false;
  RunOnUIThreadAndWait([&] {
    QString text = QInputDialog::getText(
        nullptr, QString::fromStdString(caption), QString::fromStdString(prompt),
        secret ? QLineEdit::Password : QLineEdit::Normal, QString::fromStdString(value), &accepted);
    // On cancel the caller's value keeps the text it came with, which also prefilled the box.
    if (accepted) value = text.toStdString();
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
