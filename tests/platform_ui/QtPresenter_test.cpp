/*
 * Drives the real dialogs of TQtPresenter with no user present. A presenter call blocks in the
 * dialog's own event loop, so each test sets a timer first; it fires inside that loop, inspects
 * the dialog and closes it, and the call returns with the answer to compare. App() comes first in
 * each test because Qt widgets need an application object.
 */
#include "platform/QtPresenter.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/UIThread.h"
#include "support/QtApp.h"

using namespace platform;

namespace {

using testing_support::App;

// Presses the button with that text in the modal box once it is up, and
// remembers what the box showed.
struct TPresser {
  explicit TPresser(QString AButton) : Button(std::move(AButton)) {}
  QString Button;
  QString Shown, Title;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
  // Must be called before the box opens. If no message box is up after 50 ms it arms itself again,
  // and since the timer captures this, the presser has to outlive the box.
  void Arm() {
    QTimer::singleShot(50, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return Arm();
      Shown = box->text();
      Title = box->windowTitle();
      Icon = box->icon();
      for (QAbstractButton* b : box->buttons()) Buttons << b->text();
      // Qt marks the shortcut letter with an ampersand, so "&Yes" has to lose it to match "Yes".
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == Button) return b->click();
      // No button has the wanted text, so the box is dismissed; the "(closed)" case uses this and
      // expects IDNO.
      box->reject();
    });
  }
};

TEST(QtPresenter, MessageBoxShowsTheStyleAndReturnsThePressedButton) {
  App();
  struct {
    unsigned flags;
    QString press;
    int result;
    QMessageBox::Icon icon;
    int buttons;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, "Yes", IDYES, QMessageBox::Question, 2},
      {MB_YESNOCANCEL | MB_ICONWARNING, "No", IDNO, QMessageBox::Warning, 3},
      {MB_RETRYCANCEL | MB_ICONERROR, "Retry", IDRETRY, QMessageBox::Critical, 2},
      {MB_OK | MB_ICONINFORMATION, "OK", IDOK, QMessageBox::Information, 1},
      {MB_YESNO, "(closed)", IDNO, QMessageBox::NoIcon, 2},  // closed without an answer
  };
  TQtPresenter presenter;
  for (const auto& c : cases) {
    TPresser presser{c.press};
    presser.Arm();
    EXPECT_EQ(presenter.MessageBox("Продолжить?", "Обновление", c.flags), c.result) << c.flags;
    EXPECT_EQ(presser.Shown.toStdString(), "Продолжить?");
    EXPECT_EQ(presser.Title.toStdString(), "Обновление");
    EXPECT_EQ(presser.Icon, c.icon);
    EXPECT_EQ(presser.Buttons.size(), c.buttons);
  }
}

TEST(QtPresenter, WorkerThreadsAskThroughTheUIThread) {
  App();
  TQtPresenter presenter;
  TPresser presser{"Yes"};
  presser.Arm();
  int result = 0;
  std::atomic<bool> done = false;
  // The box needs the main thread, which therefore pumps messages until done is set; joining at
  // once would leave both threads waiting. The plain int is enough for the result because it is
  // read after the join.
  std::thread worker([&] {
    result = presenter.MessageBox("?", "c", MB_YESNO);
    done = true;
  });
  while (!done) ProcessPendingMessages();
  worker.join();
  EXPECT_EQ(result, IDYES);
}

TEST(QtPresenter, InputBoxGivesTheTypedTextOrCancels) {
  App();
  TQtPresenter presenter;
  for (bool accept : {true, false}) {
    QTimer::singleShot(50, [accept] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->textEchoMode(), QLineEdit::Password);
      dialog->setTextValue("пароль");
      accept ? dialog->accept() : dialog->reject();
    });
    std::string value = "old";
    EXPECT_EQ(presenter.InputBox("Ключ", "Пароль ключа", value, true), accept);
    // Cancelling must leave the caller's string as it was.
    EXPECT_EQ(value, accept ? "пароль" : "old");
  }
}

}  // namespace
