#include "platform/QtPresenter.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

#include "platform/UIThread.h"

namespace platform {

namespace {

struct TButtonMap {
  QMessageBox::StandardButton Button;
  int Id;
};

const TButtonMap buttonIds[] = {
    {QMessageBox::Ok, IDOK},       {QMessageBox::Cancel, IDCANCEL}, {QMessageBox::Abort, IDABORT},
    {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}, {QMessageBox::Yes, IDYES},
    {QMessageBox::No, IDNO},
};

QMessageBox::StandardButtons ButtonsOf(unsigned flags) {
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

}  // namespace

bool WindowsAvailable() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (qpa && *qpa) || (display && *display) || (wayland && *wayland);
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
    if (accepted) value = text.toStdString();
  });
  return accepted;
}

int TQtPresenter::ShowModal(const std::string& kind, const std::string& text,
                            const std::function<int()>& showQt, int safeAnswer) {
  int result = safeAnswer;
  RunOnUIThreadAndWait([&] { result = showQt(); });
  return result;
}

}  // namespace platform
