/*
 * Exercises the status window with real Qt widgets, mostly through its adapter: buttons chosen by
 * flags, progress values, modal showing, and the modal state that takes over the other windows.
 * Each case calls App() first, because widgets cannot exist without an application object. The
 * modal state leaves its mark on the windows it takes over, as a counter in a dynamic property,
 * and the cases read that counter to see whether a window is still held. A modal state ends with
 * unsetModal or with the last reference to the adapter.
 */
#include "dialogs/Status_Form.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>

#include "platform/QtPresenter.h"
#include "support/QtApp.h"
#include "support/ScriptedWindows.h"

namespace {

using testing_support::App;
using testing_support::WhenModal;

// Clicks the button the way the mouse does, through the application.
void Click(QPushButton* button) {
  // The centre is used because a button counts a click only when the release falls inside it.
  // QPushButton::click() would not do here: it sends no mouse events, so a blocked window would
  // seem to answer. sendEvent delivers at once, so the effect can be checked on the next line.
  QPointF at(button->width() / 2.0, button->height() / 2.0);
  QPointF global = button->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(button, &press);
  QApplication::sendEvent(button, &release);
}

// The result is an invalid QVariant when the property is absent, which is how the cases recognise
// a window that is no longer held. A counter left at 0 would still be valid and fail those checks.
QVariant Count(QWidget& window) { return window.property("UpdateCount"); }

TEST(StatusForm, FlagsChooseTheButtons) {
  App();
  struct {
    int flags;
    bool cancel, hide;
  } cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const auto& c : cases) {
    TStatusFormAdapter adapter(c.flags);
    TStatusForm& form = adapter.Form();
    // isHidden is asked instead of isVisible because the form has not been shown: a child of an
    // unshown window is never visible, whatever the flags say.
    EXPECT_EQ(!form.btnCancel->isHidden(), c.cancel) << c.flags;
    EXPECT_EQ(!form.btnBackground->isHidden(), c.hide) << c.flags;
    EXPECT_EQ(form.windowTitle().toStdString(), "Статус");
    EXPECT_EQ(adapter.GetCaption(), "Выполнение...");
    EXPECT_EQ(adapter.GetInfo(), "");
    EXPECT_FALSE(form.isVisible());
  }
}

TEST(StatusForm, ProgressModeSwitchesToIndeterminateAndBackKeepingTheValues) {
  App();
  TStatusFormAdapter adapter(3);
  adapter.SetMax(40);
  adapter.SetPosition(15);
  adapter.SetInfo("Загрузка файлов");
  adapter.SetProgressMode(false);
  EXPECT_FALSE(adapter.GetProgressMode());
  // A maximum of 0 makes the bar lose its range, so 40 and 15 must be kept apart from the widget
  // for the getters and for the way back.
  EXPECT_EQ(adapter.Form().ProgressBar->maximum(), 0);  // the busy style
  EXPECT_EQ(adapter.GetMax(), 40);
  EXPECT_EQ(adapter.GetPosition(), 15);
  adapter.SetProgressMode(true);
  EXPECT_EQ(adapter.Form().ProgressBar->maximum(), 40);
  EXPECT_EQ(adapter.Form().ProgressBar->value(), 15);
  EXPECT_EQ(adapter.GetInfo(), "Загрузка файлов");
}

TEST(StatusForm, ModalShowingEndsWithTheButtonOrWithCloseFromTheProgram) {
  App();
  // The status window's own modal showing, run on the UI thread by the Qt presenter.
  testing_support::TWindowsGuard qt(
      std::make_shared<TPresenterWindows>(std::make_shared<platform::TQtPresenter>()));
  struct {
    std::function<void(TStatusFormAdapter&)> act;
    int result;
  } cases[] = {
      {[](TStatusFormAdapter& a) { a.Form().btnBackground->click(); }, kStatusHidden},
      {[](TStatusFormAdapter& a) { a.Form().btnCancel->click(); }, kStatusCancelled},
      {[](TStatusFormAdapter& a) {
         // Escape must end the showing with the same result as the cancel button.
         QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&a.Form(), &esc);
       },
       kStatusCancelled},
      {[](TStatusFormAdapter& a) { a.Close(); }, kStatusClosed},
      // What a job's result does to its window: hide, then close.
      {[](TStatusFormAdapter& a) {
         // Hiding first must not settle the result: the later Close decides, so kStatusClosed is
         // expected and not kStatusHidden.
         a.Hide();
         a.Close();
       },
       kStatusClosed},
  };
  for (const auto& c : cases) {
    TStatusFormAdapter adapter(3);
    // The action has to be arranged before ShowModal, which does not return until something ends
    // the showing.
    WhenModal<TStatusForm>([&](TStatusForm*) { c.act(adapter); });
    EXPECT_EQ(adapter.ShowModal(), c.result);
    EXPECT_FALSE(adapter.Form().isVisible());
  }
}

TEST(StatusForm, UnattendedModalShowingLetsTheJobGoOn) {
  App();
  testing_support::TWindowsGuard console(std::make_shared<TConsoleWindows>());
  // The Qt adapter and the model are used through the same interface and must give the same
  // answer.
  for (auto form : {std::shared_ptr<IStatusForm>(std::make_shared<TStatusFormAdapter>(3)),
                    std::shared_ptr<IStatusForm>(std::make_shared<TStatusFormModel>(3))})
    EXPECT_EQ(form->ShowModal(), kStatusHidden);  // console presenter: no window, no wait
}

TEST(StatusForm, NestedModalStatesTakeWindowsOverUntilTheLastEnds) {
  App();
  QWidget other;
  other.show();
  TStatusForm first, second;
  first.setModal();
  EXPECT_TRUE(first.isVisible());
  EXPECT_EQ(Count(other), 1);
  // The list leaves out the form itself and the second form, which has not been shown yet.
  EXPECT_EQ(first.WindowList(), std::vector<QWidget*>{&other});
  // Now the other window is held twice and the first form once, since the second modal state
  // covers the first form as well.
  second.setModal();
  EXPECT_EQ(Count(other), 2);
  EXPECT_EQ(Count(first), 1);
  // Each end takes back one hold. The other window drops from 2 to 1 and stays blocked, while the
  // first form drops to none and loses the property altogether.
  second.unsetModal();
  EXPECT_EQ(Count(other), 1);
  EXPECT_FALSE(Count(first).isValid());
  EXPECT_TRUE(second.WindowList().empty());
  first.unsetModal();
  EXPECT_FALSE(Count(other).isValid());
  EXPECT_FALSE(other.property("WndProc").isValid());
  first.unsetModal();  // a second time does nothing
  EXPECT_FALSE(Count(other).isValid());
  // Ending the modal state gives the other windows back but does not hide the form.
  EXPECT_TRUE(first.isVisible());
}

TEST(StatusForm, OtherWindowsRefuseClicksWhileTheModalStateLasts) {
  App();
  QWidget other;
  auto* button = new QPushButton("Обновить", &other);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  other.show();
  auto status = std::make_shared<TStatusFormAdapter>(1);
  status->setModal();
  Click(button);
  EXPECT_EQ(clicks, 0);
  Click(status->Form().btnCancel);  // the status window itself still answers
  status->unsetModal();
  EXPECT_FALSE(status->Form().isVisible());
  Click(button);
  // The total is 1 and not 2: the refused click was dropped, not kept for later delivery.
  EXPECT_EQ(clicks, 1);
}

TEST(StatusForm, LastReferenceClosesTheWindowAndGivesWindowsBack) {
  App();
  QWidget other;
  other.show();
  auto status = std::make_shared<TStatusFormAdapter>(3);
  // A QPointer turns null when its object is destroyed, so the window's end can be checked without
  // touching freed memory.
  QPointer<TStatusForm> form = &status->Form();
  status->setModal();
  EXPECT_EQ(Count(other), 1);
  // This is the only reference, dropped while the modal state still lasts. No unsetModal call
  // follows, so destruction itself has to release the other window.
  status.reset();
  EXPECT_TRUE(form.isNull());
  EXPECT_FALSE(Count(other).isValid());
}

}  // namespace
