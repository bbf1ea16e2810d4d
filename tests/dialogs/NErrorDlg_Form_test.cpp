/*
 * Checks the error dialog through its widgets: each test fills a TNErrorDlg, builds a
 * TNErrorDlgForm from it, shows the form, and then reads captions, visibility, tabs and the result
 * or presses buttons. App() comes first in each test because Qt needs its application object
 * before a widget is built. Visibility and sizes are read only after ShowUp, once the events of
 * showing have been handled.
 */
#include "dialogs/NErrorDlg_Form.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdlib>

#include "jobs/NServerResult.h"
#include "support/Guards.h"
#include "support/QtApp.h"
#include "support/ScriptedWindows.h"

namespace {

using testing_support::App;

// One entry with flags 0 and two with flags 1, so icons can be compared both between the two kinds
// and within one.
const char kList[] =
    R"(<ERROR code="9"><ERROR-LIST><ITEM flags="0"><MESSAGE><![CDATA[Проводка 1: нет счёта]]></MESSAGE></ITEM>)"
    R"(<ITEM flags="1"><MESSAGE><![CDATA[Проводка 2: сумма 0]]></MESSAGE></ITEM>)"
    R"(<ITEM flags="1"><MESSAGE><![CDATA[Проводка 3: дата в прошлом]]></MESSAGE></ITEM>)"
    R"(</ERROR-LIST></ERROR>)";

TNErrorDlg Filled(const std::string& response, const std::string& alt, bool canIgnore,
                  bool canIgnoreAll) {
  TNErrorDlg dlg;
  dlg.Init(response, "Сумма превышает лимит", alt, canIgnore, canIgnoreAll);
  return dlg;
}

void ShowUp(QWidget& form) {
  form.show();
  // Showing can post further layout and resize events, so the queue is run a few times; no modal
  // loop is entered, which would wait for a button.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// isTabVisible() tells only the tab's own state and stays true while the whole bar is hidden, so
// the bar is asked too.
bool ShownTab(TNErrorDlgForm& form, int index) {
  return form.pgsData->tabBar()->isVisible() && form.pgsData->isTabVisible(index);
}

TEST(NErrorDlgForm, IgnorableErrorAsksWithThreeButtons) {
  App();
  TNErrorDlgForm form(Filled("", "", true, true));
  ShowUp(form);
  EXPECT_EQ(form.panTitleMsg->text().toStdString(),
            "Ошибки при выполнении операции. Игнорировать?");
  EXPECT_TRUE(form.btnYes->isVisible());
  EXPECT_TRUE(form.btnYesToAll->isVisible());
  EXPECT_EQ(form.btnCancel->text().toStdString(), "Нет");
  EXPECT_TRUE(form.btnYes->isDefault());
  form.btnYes->click();
  EXPECT_EQ(form.result(), 6);
}

// The form opens centred across the screen (the folding of the details at
// its start places it up and down, before the fitting on show shrinks it).
TEST(NErrorDlgForm, OpensCentredAcrossTheScreen) {
  App();
  TNErrorDlgForm form(Filled("", "", false, false));
  ShowUp(form);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect frame = form.frameGeometry();
  // QRect::center() rounds to whole pixels, hence a tolerance instead of equality.
  EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 2)
      << frame.x() << " " << frame.width() << " on " << screen.width();
  EXPECT_TRUE(screen.contains(frame)) << frame.y() << " " << frame.height();
}

TEST(NErrorDlgForm, ErrorThatCannotBeIgnoredHasOneOKButtonGivingTwo) {
  App();
  // canIgnoreAll is true on purpose: without canIgnore it must not bring up the button for all.
  TNErrorDlgForm form(Filled("", "", false, true));
  ShowUp(form);
  EXPECT_EQ(form.panTitleMsg->text().toStdString(), "Ошибки при выполнении операции.");
  EXPECT_FALSE(form.btnYes->isVisible());
  EXPECT_FALSE(form.btnYesToAll->isVisible());
  EXPECT_EQ(form.btnCancel->text().toStdString(), "OK");
  EXPECT_TRUE(form.btnCancel->isDefault());
  form.btnCancel->click();
  EXPECT_EQ(form.result(), 2);
}

TEST(NErrorDlgForm, ListEntriesCarryTheirImages) {
  App();
  TNErrorDlgForm form(Filled(kList, "", true, false));
  ShowUp(form);
  ASSERT_EQ(form.trvData->topLevelItemCount(), 3);
  int flags[] = {0, 1, 1};
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* item = form.trvData->topLevelItem(i);
    EXPECT_EQ(item->data(0, Qt::UserRole).toInt(), flags[i]);
    // Copies of one QIcon share a cache key. The telling row is i = 2: its flags are 1, so its key
    // must equal that of row 1.
    EXPECT_EQ(item->icon(0).cacheKey(),
              form.trvData->topLevelItem(flags[i] ? 1 : 0)->icon(0).cacheKey());
  }
  EXPECT_NE(form.trvData->topLevelItem(0)->icon(0).cacheKey(),
            form.trvData->topLevelItem(1)->icon(0).cacheKey());
}

TEST(NErrorDlgForm, ServerResponsePageOnlyInDeveloperMode) {
  App();
  testing_support::TEnvGuard env;
  for (bool developer : {false, true}) {
    // Set before the form is built, and unset explicitly so that a value inherited from the
    // environment cannot affect the first pass.
    developer ? env.Set("developer", "1") : env.Unset("developer");
    TNErrorDlgForm form(Filled(kList, "", true, false));
    ShowUp(form);
    EXPECT_FALSE(form.pgsData->tabBar()->isVisible());  // folded: the list alone
    form.btnDetails->click();
    EXPECT_TRUE(form.Unfolded());
    EXPECT_TRUE(ShownTab(form, 0));
    EXPECT_FALSE(ShownTab(form, 1));  // no alternative message
    EXPECT_EQ(ShownTab(form, 2), developer);
    EXPECT_EQ(form.pgsData->currentWidget(), form.tabError);
    if (developer) {
      EXPECT_NE(form.edtResponse->toPlainText().indexOf("ERROR-LIST"), -1);
    }
  }
}

TEST(NErrorDlgForm, UnfoldedHeightSurvivesFoldingAgain) {
  App();
  // With no server response but an alternative text, unfolding must open the details page, not the
  // error list.
  TNErrorDlgForm form(Filled("", "стек вызовов", true, false));
  ShowUp(form);
  int folded = form.height();
  form.btnDetails->click();
  EXPECT_EQ(form.btnDetails->text(), ">>");
  EXPECT_EQ(form.pgsData->currentWidget(), form.tabDetails);
  // Stands for a user stretching the unfolded form. With a folded height H, folding must return to
  // H and the next unfolding to H + 150.
  form.resize(form.width(), folded + 150);
  form.btnDetails->click();
  EXPECT_EQ(form.btnDetails->text(), "<<");
  EXPECT_EQ(form.height(), folded);
  form.btnDetails->click();
  EXPECT_EQ(form.height(), folded + 150);
}

TEST(NErrorDlgForm, CtrlCCopiesAllEntriesAndTheDetails) {
  App();
  TNErrorDlg dlg;
  dlg.Init();
  for (
      const char* reply :
      {R"(error:<E><MESSAGE><![CDATA[первая]]></MESSAGE><ALTERMSG><![CDATA[alt]]></ALTERMSG><IGNORE_PARAMS/></E>)",
       R"(error:<E><MESSAGE><![CDATA[вторая]]></MESSAGE><IGNORE_PARAMS/></E>)"}) {
    std::shared_ptr<INServerError> error;
    ParseServerError(reply, error);
    // Each reply adds its entry to the same dialog; only the first carries an alternative text.
    dlg.ShowError(*error);
  }
  testing_support::TScriptedWindowsGuard windows;
  TNErrorDlgForm form(dlg);
  ShowUp(form);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
  // and the list needs no focus.
  QApplication::sendEvent(form.trvData, &copy);
  // The one-element vector also requires that the text is copied exactly once: each message is
  // followed by two carriage returns, then come the details and a line end.
  EXPECT_EQ(windows->Clipboard, std::vector<std::string>{"первая\r\rвторая\r\ralt\r\n"});
}

}  // namespace
