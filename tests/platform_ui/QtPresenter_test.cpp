/*
 * Drives the presenter's message and input boxes as real Qt modal dialogs and checks both what
 * they show and what they return. The presenter's calls block until the dialog closes, so each
 * test sets a single-shot timer beforehand; its callback fires while the dialog is up, inspects it
 * and answers it. TPresser does this for message boxes and a lambda for the input box. When the
 * question comes from a worker thread, the test's own thread has to keep processing messages until
 * the worker has its answer.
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
  // Tries again every 50 ms until a message box is the active modal window. The callback holds
  // this pointer, so the presser must outlive the box it waits for.
  void Arm() {
    QTimer::singleShot(50, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return Arm();
      Shown = box->text();
      Title = box->windowTitle();
      Icon = box->icon();
      for (QAbstractButton* b : box->buttons()) Buttons << b->text();
      // Labels may carry a '&' that marks the shortcut key, so "&Да" still matches "Да".
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == Button) return b->click();
      // No label matched: the box is dismissed without a press, which the "(closed)" case relies
      // on to get IDNO from a Yes/No box.
      box->reject();
    });
  }
};

// The buttons speak Russian, whatever translations of Qt the machine has.
TEST(QtPresenter, MessageBoxShowsTheStyleAndReturnsThePressedButton) {
  App();
  struct {
    unsigned flags;
    QString press;
    int result;
    QMessageBox::Icon icon;
    QStringList buttons;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, "Да", IDYES, QMessageBox::Question, {"Да", "Нет"}},
      {MB_YESNOCANCEL | MB_ICONWARNING, "Нет", IDNO, QMessageBox::Warning, {"Да", "Нет", "Отмена"}},
      {MB_RETRYCANCEL | MB_ICONERROR,
       "Повторить",
       IDRETRY,
       QMessageBox::Critical,
       {"Повторить", "Отмена"}},
      {MB_ABORTRETRYIGNORE,
       "Пропустить",
       IDIGNORE,
       QMessageBox::NoIcon,
       {"Прервать", "Повторить", "Пропустить"}},
      {MB_OK | MB_ICONINFORMATION, "ОK", IDOK, QMessageBox::Information, {"ОK"}},
      {MB_YESNO, "(closed)", IDNO, QMessageBox::NoIcon, {"Да", "Нет"}},  // closed, no answer
  };
  TQtPresenter presenter;
  for (const auto& c : cases) {
    TPresser presser{c.press};
    // Has to come before MessageBox, which doesn't return until something answers the box.
    presser.Arm();
    EXPECT_EQ(presenter.MessageBox("Продолжить?", "Обновление", c.flags), c.result) << c.flags;
    EXPECT_EQ(presser.Shown.toStdString(), "Продолжить?");
    EXPECT_EQ(presser.Title.toStdString(), "Обновление");
    EXPECT_EQ(presser.Icon, c.icon);
    QStringList shown = presser.Buttons, expected = c.buttons;
    // Both lists are sorted, so the test checks which buttons appear but not their order.
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown.join(",").toStdString(), expected.join(",").toStdString()) << c.flags;
  }
}

TEST(QtPresenter, WorkerThreadsAskThroughTheUIThread) {
  App();
  TQtPresenter presenter;
  TPresser presser{"Да"};
  // Armed on the test's thread, since the timer needs that thread's event loop to fire.
  presser.Arm();
  int result = 0;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    result = presenter.MessageBox("?", "c", MB_YESNO);
    done = true;
  });
  while (!done) ProcessPendingMessages();
  // After the join the plain int result can be read without a race.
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
      EXPECT_EQ(dialog->okButtonText().toStdString(), "ОK");
      EXPECT_EQ(dialog->cancelButtonText().toStdString(), "Отмена");
      dialog->setTextValue("пароль");
      // The text is entered in both rounds, so the rejected one proves that typed text is dropped
      // and value stays "old".
      accept ? dialog->accept() : dialog->reject();
    });
    std::string value = "old";
    EXPECT_EQ(presenter.InputBox("Ключ", "Пароль ключа", value, true), accept);
    EXPECT_EQ(value, accept ? "пароль" : "old");
  }
}

}  // namespace
