/*
 * Puts Qt forms behind the window factory's calls. Both message dialogs go through ShowModal,
 * which gets the dialog's copy text, a callback that builds and runs the form, and its SafeAnswer.
 * Status and progress windows are handed out as shared pointers.
 */
#include "updater/QtWindows.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "dialogs/Msg_Dlg_Form.h"
#include "dialogs/NClipboard.h"
#include "dialogs/NErrorDlg_Form.h"
#include "dialogs/Status_Form.h"
#include "platform/CodePage.h"
#include "platform/QtPresenter.h"
#include "platform/UIThread.h"
#include "updater/Prog_Form.h"

TQtWindows::TQtWindows() : TPresenterWindows(std::make_shared<platform::TQtPresenter>()) {}

int TQtWindows::ShowMsgDlg(const TMsgDlg& dlg) {
  return ShowModal(
      "TMsgDlg", dlg.CopyText(),
      [&dlg] {
        TMsgDlgForm form(dlg);
        // Has to come before exec, which returns only once the dialog is closed.
        platform::StandAbove(form);
        return form.exec();
      },
      dlg.SafeAnswer());
}

int TQtWindows::ShowNErrorDlg(const TNErrorDlg& dlg) {
  return ShowModal(
      "TNErrorDlg", dlg.CopyText(),
      [&dlg] {
        TNErrorDlgForm form(dlg);
        platform::StandAbove(form);
        return form.exec();
      },
      TNErrorDlg::SafeAnswer());
}

std::shared_ptr<IStatusForm> TQtWindows::NewStatusForm(int flags) {
  return std::make_shared<TStatusFormAdapter>(flags);
}

// The form gets no Qt parent, so the shared pointer alone decides when it is deleted.
std::shared_ptr<IProgressWindow> TQtWindows::NewProgressWindow() {
  return std::make_shared<TProgForm>();
}

void TQtWindows::SetClipboardText(const std::string& text) {
  platform::RunOnUIThreadAndWait([&text] {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    // Runs after setText, so a format of the same MIME type replaces what setText stored.
    for (const auto& [type, bytes] : ClipboardFormats(text, platform::SystemAnsiCodePage()))
      data->setData(QString::fromStdString(type), QByteArray::fromStdString(bytes));
    QGuiApplication::clipboard()->setMimeData(data);  // the clipboard takes ownership
  });
}
