/*
 * Builds the message window from a described dialog, shows it, and checks its texts, geometry and
 * result code. Tests that show a form call App() first, since Qt allows no widget before the
 * application object, then pass a prepared TMsgDlg to the form and let ShowUp settle the layout
 * before they measure. Buttons are clicked and key events sent straight from the code, with no
 * modal loop, so result() can be read on the next line. Each form is a local of its test or loop
 * pass, so no result carries over to the next.
 */
#include "dialogs/Msg_Dlg_Form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <vector>

#include "support/QtApp.h"
#include "support/ScriptedWindows.h"

namespace {

using testing_support::App;

// Init() runs before the form is constructed, so the form receives a description that is already
// initialised.
TMsgDlg Prepared(TMsgDlgType type, const std::string& msg, const std::string& info,
                 TMsgDlgButtons buttons) {
  TMsgDlg dlg(type, msg, info, buttons);
  dlg.Init();
  return dlg;
}

// Keeps the order of form.Buttons, so comparing the list checks the number and order of the
// buttons as well as their texts.
QStringList Captions(const TMsgDlgForm& form) {
  QStringList captions;
  for (QPushButton* button : form.Buttons) captions << button->text();
  return captions;
}

// Shows the form, lets the queued after-show layout run.
void ShowUp(TMsgDlgForm& form) {
  form.show();
  // Work that a handler queues in its turn gets a later pass; sizes read before this loop could
  // still be those from before the layout.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

TEST(MsgDlgForm, ShortWarningWithOneOKButton) {
  App();
  TMsgDlgForm form(Prepared(mtWarning, "Файл занят", "", {mbOK}));
  ShowUp(form);
  // The message goes in without a full stop and is shown with one.
  EXPECT_EQ(form.memMsg->toPlainText().toStdString(), "Файл занят.");
  // The comparison is by code point: a Cyrillic О and a Latin O look alike but would not match.
  EXPECT_EQ(Captions(form), QStringList{QString::fromUtf8("ОK")});
  EXPECT_TRUE(form.Buttons[0]->isDefault());
  EXPECT_TRUE(form.pnlButtons->isVisible());
  EXPECT_FALSE(form.pnlInfoBtns->isVisible());
  EXPECT_FALSE(form.imgIcon->pixmap().isNull());
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // a fixed border
  // The row fits in the window however short the message.
  EXPECT_GE(form.Buttons[0]->geometry().left(), 0);
  // QRect::right() is left + width - 1: a button at 10 that is 75 wide gives 84.
  EXPECT_LE(form.Buttons[0]->geometry().right(), form.width());
  form.Buttons[0]->click();
  EXPECT_EQ(form.result(), mrOk);
}

// An empty button set selects the compact layout: btnOk and btnInfo take the place of the button
// row, and with no details there is nothing to unfold.
TEST(MsgDlgForm, EmptyErrorIsCompactWithDisabledDetailsButton) {
  App();
  TMsgDlgForm form(Prepared(mtError, "", "", {}));
  ShowUp(form);
  EXPECT_EQ(form.memMsg->toPlainText().toStdString(), "Ошибка.");
  EXPECT_FALSE(form.pnlButtons->isVisible());
  EXPECT_TRUE(form.btnOk->isVisible());
  EXPECT_TRUE(form.btnOk->isDefault());
  EXPECT_EQ(form.btnInfo->text(), ">>");
  EXPECT_FALSE(form.btnInfo->isEnabled());
  form.btnOk->click();
  EXPECT_EQ(form.result(), mrOk);
}

TEST(MsgDlgForm, DetailsUnfoldAndTheWindowGrowsButNeverNarrower) {
  App();
  TMsgDlgForm form(Prepared(mtInformation, "Обновление завершено", "Файлов: 12\nОшибок: 0", {}));
  ShowUp(form);
  int folded = form.height();
  int firstWidth = form.width();
  EXPECT_EQ(form.InitWidth(), firstWidth);
  EXPECT_EQ(form.maximumHeight(), folded);  // folded: the height is fixed
  form.btnInfo->click();
  EXPECT_EQ(form.btnInfo->text(), "<<");
  EXPECT_TRUE(form.pnlInfo->isVisible());
  EXPECT_GT(form.height(), folded);
  EXPECT_EQ(form.memInfo->toPlainText().toStdString(), "Файлов: 12\nОшибок: 0");
  // QWIDGETSIZE_MAX is Qt's value for no limit, so only the unfolded window can be made taller.
  EXPECT_EQ(form.maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_EQ(form.minimumWidth(), firstWidth);
  // Asks for 50 pixels less width and 100 more height; the minimum width holds the first, while
  // the second must not survive the folding below.
  form.resize(firstWidth - 50, form.height() + 100);
  EXPECT_EQ(form.width(), firstWidth);
  form.btnInfo->click();
  EXPECT_EQ(form.btnInfo->text(), ">>");
  EXPECT_FALSE(form.pnlInfo->isVisible());
  EXPECT_EQ(form.height(), folded);
}

TEST(MsgDlgForm, YesNoCancelMakesThreeButtonsAndBothNoGiveTwo) {
  App();
  for (int pressed : {0, 1, 2}) {
    TMsgDlgForm form(Prepared(mtConfirmation, "Сохранить изменения?", "", {mbYes, mbNo, mbCancel}));
    ShowUp(form);
    EXPECT_EQ(Captions(form), (QStringList{"Да", "Нет", "Нет"}));
    form.Buttons[pressed]->click();
    // Both buttons captioned "Нет", made from mbNo and mbCancel, close with mrCancel; a caller
    // cannot tell them apart.
    EXPECT_EQ(form.result(), pressed == 0 ? int(mrYes) : int(mrCancel));
  }
  // Escape gives mrCancel although this set holds no mbCancel.
  TMsgDlgForm form(Prepared(mtConfirmation, "?", "", {mbYes, mbAbort}));
  ShowUp(form);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form, &escape);
  EXPECT_EQ(form.result(), mrCancel);
}

// True when the user sees the widget at that point of it: it is the topmost
// widget of the window there, not cut off by its parents nor covered.
bool SeenAt(QWidget& window, QWidget* widget, QPoint point) {
  // childAt() gives the deepest visible child at the point, or null outside the window, so the hit
  // may be a child of the widget asked about.
  QWidget* seen = window.childAt(widget->mapTo(&window, point));
  return seen && (seen == widget || widget->isAncestorOf(seen));
}

// A message too long for the screen, with a button row and in compact mode
// (the buttons at the right): the window is at most a third of the work area
// high, and the memo scrolls with a scroll bar the user sees whole, with the
// text ending above the buttons and its last line reachable.
TEST(MsgDlgForm, HundredsOfLinesScrollInAThirdOfTheWorkArea) {
  App();
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Строка номер " + std::to_string(i) + "\n";
  struct TCase {
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
  };
  for (const TCase& c : {TCase{mtWarning, {mbOK}}, TCase{mtInformation, {mbYes, mbNo, mbCancel}},
                         TCase{mtError, {}}}) {
    SCOPED_TRACE(c.Type);
    TMsgDlgForm form(Prepared(c.Type, text, "", c.Buttons));
    ShowUp(form);
    int workArea = QGuiApplication::primaryScreen()->availableGeometry().height();
    // The division drops the remainder: a work area of 800 allows 266 + 27 = 293 pixels.
    EXPECT_LE(form.height(), workArea / 3 + 27);
    EXPECT_EQ(form.memMsg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = form.memMsg->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(form.memMsg->geometry().right(), form.width());
    const QRect barRect = bar->rect(), page = form.memMsg->viewport()->rect();
    for (QPoint corner :
         {barRect.topLeft(), barRect.topRight(), barRect.bottomLeft(), barRect.bottomRight()})
      EXPECT_TRUE(SeenAt(form, bar, corner)) << "scroll bar hidden at " << corner.x() << ","
                                             << corner.y() << " of " << barRect.height();
    for (QPoint corner : {page.bottomLeft(), page.bottomRight()})
      EXPECT_TRUE(SeenAt(form, form.memMsg->viewport(), corner)) << "the text's bottom is hidden";
    // Mapped to the form's coordinates, as the button tops are below, because the two have
    // different parents.
    const int textBottom = form.memMsg->viewport()->mapTo(&form, page.bottomLeft()).y();
    const bool row = !c.Buttons.Empty();
    for (QPushButton* button : row ? form.Buttons : std::vector{form.btnOk, form.btnInfo}) {
      EXPECT_TRUE(SeenAt(form, button, button->rect().center()));
      // In compact mode the buttons stand beside the text, so their height says nothing about
      // where it must end.
      if (row) {
        EXPECT_LT(textBottom, button->mapTo(&form, QPoint(0, 0)).y());
      }
    }
    // Scrolled to the end, the last line shows whole.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QApplication::processEvents();
    // A separate cursor leaves the memo's own one alone, so asking for the end does not scroll
    // there; cursorRect() answers in viewport coordinates, the same as page.
    QTextCursor end(form.memMsg->document());
    end.movePosition(QTextCursor::End);
    EXPECT_TRUE(page.contains(form.memMsg->cursorRect(end))) << "the last line is cut off";
  }
}

// The key goes to the memo, which has a Ctrl+C of its own for selected text; the window's copy
// must win there and give the same text as the action, the two parts joined by CR LF.
TEST(MsgDlgForm, CtrlCCopiesMessageAndDetailsAlsoFromTheMemo) {
  App();
  testing_support::TScriptedWindowsGuard windows;
  TMsgDlgForm form(Prepared(mtError, "Нет связи", "код 5", {}));
  ShowUp(form);
  QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, "c");
  QApplication::sendEvent(form.memMsg, &copy);
  form.actCopyInfo->trigger();
  EXPECT_EQ(windows->Clipboard,
            (std::vector<std::string>{"Нет связи.\r\nкод 5", "Нет связи.\r\nкод 5"}));
}

// A long message makes the top panel taller: the icon moves to its middle.
TEST(MsgDlgForm, IconStaysCentredBesideATallMessage) {
  App();
  std::string text;
  for (int i = 0; i < 12; ++i) text += "Файл модуля номер " + std::to_string(i) + " занят. ";
  for (TMsgDlgType type : {mtWarning, mtError}) {
    TMsgDlgForm form(Prepared(type, text, "", {mbOK}));
    ShowUp(form);
    // Stops here if the message did not make the panel tall, as the centring checks would then
    // prove little.
    ASSERT_GT(form.pnlTop->height(), 60);
    EXPECT_EQ(form.pnlIcon->height(), form.pnlTop->height());
    QRect icon = form.imgIcon->geometry();
    EXPECT_EQ(icon.size(), QSize(32, 32));
    // Centres are whole pixels, hence the tolerance of one: a 32-pixel icon at top 34 has its
    // centre at 49, as does a panel 100 high.
    EXPECT_LE(std::abs(icon.center().y() - form.pnlIcon->rect().center().y()), 1)
        << icon.top() << " in " << form.pnlIcon->height();
  }
}

}  // namespace
