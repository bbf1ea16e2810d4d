// The window factory of a program with a display: every window it gives or
// runs is the real Qt one.
#include "updater/QtWindows.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>

#include "common/BootLog.h"
#include "dialogs/Msg_Dlg.h"
#include "dialogs/Msg_Dlg_Form.h"
#include "dialogs/NErrorDlg.h"
#include "dialogs/NErrorDlg_Form.h"
#include "dialogs/Status_Form.h"
#include "support/QtApp.h"
#include "support/ScriptedWindows.h"
#include "support/ServerErrors.h"
#include "updater/Prog_Form.h"

namespace {

using testing_support::App;
using testing_support::WhenModal;

class QtWindows : public ::testing::Test {
 protected:
  // The members below are built before SetUp runs, so the factory is registered before this call;
  // windows are created only in the test bodies.
  void SetUp() override { App(); }
  std::shared_ptr<TQtWindows> FQt = std::make_shared<TQtWindows>();
  // Declared after FQt because it is initialised from it; members are destroyed in reverse order,
  // so the guard goes first.
  testing_support::TWindowsGuard FGuard{FQt};
};

TEST_F(QtWindows, RegisteredOnceItIsThePresenterToo) {
  EXPECT_EQ(&WindowFactory(), FQt.get());
  // The cast gives the address of the presenter base within the object, which need not equal the
  // address of the object itself.
  EXPECT_EQ(&platform::Presenter(), static_cast<platform::IPresenter*>(FQt.get()));
  QString shown;
  // The answer has to be arranged beforehand, because ShowAppMessage returns only once the box is
  // closed.
  WhenModal<QMessageBox>([&shown](QMessageBox* box) {
    shown = box->text();
    box->button(QMessageBox::Retry)->click();
  });
  EXPECT_EQ(ShowAppMessage("Нет связи", platform::MB_RETRYCANCEL), platform::IDRETRY);
  EXPECT_EQ(shown.toStdString(), "Нет связи");
}

TEST_F(QtWindows, MessageDialogRunsItsWindow) {
  QString shown;
  WhenModal<TMsgDlgForm>([&shown](TMsgDlgForm* form) {
    shown = form->memMsg->toPlainText();
    // Buttons follow the order of the list passed in, so index 1 is mbNo, and the dialog reports
    // it as mrCancel.
    form->Buttons[1]->click();
  });
  EXPECT_EQ(TMsgDlg::ShowDlg(mtConfirmation, nullptr, "Продолжить", "", {mbYes, mbNo}), mrCancel);
  // The dialog adds the full stop: "Продолжить" is shown as "Продолжить."
  EXPECT_EQ(shown.toStdString(), "Продолжить.");
  WhenModal<TMsgDlgForm>([](TMsgDlgForm* form) { form->Buttons[0]->click(); });
  EXPECT_EQ(TMsgDlg::ShowDlg(mtConfirmation, nullptr, "Продолжить", "", {mbYes, mbNo}), mrYes);
}

TEST_F(QtWindows, ServerErrorDialogRunsItsWindow) {
  auto error = testing_support::ParseError(
      R"(error:<E><MESSAGE><![CDATA[m]]></MESSAGE><IGNORE_PARAMS/></E>)");
  ASSERT_TRUE(error);
  WhenModal<TNErrorDlgForm>([](TNErrorDlgForm* form) { form->btnYes->click(); });
  EXPECT_EQ(TNErrorDlg::ShowDlg(*error), 6);
  // Closing the window without pressing a button has a result of its own, 2, distinct from the 6
  // of btnYes.
  WhenModal<TNErrorDlgForm>([](TNErrorDlgForm* form) { form->close(); });
  EXPECT_EQ(TNErrorDlg::ShowDlg(*error), 2);
}

TEST_F(QtWindows, StatusAndProgressWindowsAreTheRealOnes) {
  auto status = WindowFactory().NewStatusForm(kStatusHideButton);
  auto* adapter = dynamic_cast<TStatusFormAdapter*>(status.get());
  ASSERT_NE(adapter, nullptr);
  // isHidden tells whether a button itself was hidden; isVisible would be false for both buttons
  // as long as the form is not shown.
  EXPECT_TRUE(adapter->Form().btnCancel->isHidden());
  EXPECT_FALSE(adapter->Form().btnBackground->isHidden());
  EXPECT_FALSE(adapter->Form().isVisible());
  auto progress = WindowFactory().NewProgressWindow();
  auto* form = dynamic_cast<TProgForm*>(progress.get());
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(QtWindows, ClipboardTextReachesTheSystemClipboard) {
  // Emptied first, so that text left by an earlier copy cannot pass the checks.
  QGuiApplication::clipboard()->clear();
  WindowFactory().SetClipboardText("Копия\r\nтекста");
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text().toStdString(), "Копия\r\nтекста");
  // The raw bytes are checked as well, to see that the UTF-8 form is offered and "\r\n" is not
  // turned into "\n".
  EXPECT_EQ(data->data("text/plain;charset=utf-8").toStdString(), "Копия\r\nтекста");
}

// Ctrl+C in a dialog puts its text on the clipboard of the factory in force.
TEST_F(QtWindows, CtrlCInADialogGoesThroughTheFactory) {
  // The form works on this dialog by reference, so the dialog is declared first and outlives it.
  TMsgDlg dlg(mtError, "Нет связи", "код 5", {});
  dlg.Init();
  TMsgDlgForm form(dlg);
  form.show();
  QGuiApplication::clipboard()->clear();
  form.actCopyInfo->trigger();
  // The copied text is the message with its added full stop, then "\r\n" and the details.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Нет связи.\r\nкод 5");
}

}  // namespace
