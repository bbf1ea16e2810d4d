/*
 * Tests the message dialog without opening a real window. TMsgDlg prepares texts and buttons, and
 * free functions compute the layout from plain numbers, here with FakeMeasure standing in for the
 * font so that results can be worked out by hand. Showing goes through a replaceable window
 * factory: a scripted one hands out queued answers and records each box, and a console one answers
 * at once. The later tests cover TDlg, which maps answers to true, false or EAbort, and its
 * message formatting.
 */
#include "dialogs/Msg_Dlg.h"

#include <gtest/gtest.h>

#include "common/BootLog.h"
#include "dialogs/NLib.Dlgs.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "support/Guards.h"
#include "support/ScriptedWindows.h"

using namespace platform;

namespace {

// A font of 8 pixels a character and 16 a line; wrapping breaks at the width.
TTextSize FakeMeasure(const std::string& text, int wrapWidth) {
  // Counts bytes, not letters, so a Cyrillic letter is 16 pixels wide here. "Файл занят." has 9
  // such letters, a space and a full stop: 20 bytes, 160 pixels.
  int chars = static_cast<int>(text.size());
  if (wrapWidth <= 0) return {chars * 8, 16};
  // At least one character goes on a line, since a width under 8 would otherwise divide by zero
  // below.
  int perLine = std::max(1, wrapWidth / 8);
  // Rounds up: 285 characters at 57 a line make 5 lines, and a single one more would make 6.
  int lines = (chars + perLine - 1) / perLine;
  return {std::min(chars, perLine) * 8, lines * 16};
}

// The common starting point of the layout tests. The form is 429 - 387 = 42 pixels wider than its
// memo, and its frame takes 214 - 188 = 26 pixels of height.
TMsgLayoutInput DesignInput() {
  TMsgLayoutInput in;
  in.ScreenWidth = 1000;
  in.WorkAreaHeight = 900;
  in.FormClientWidth = 429;
  in.FormClientHeight = 188;
  in.FormHeight = 214;
  in.MemoWidth = 387;
  in.MemoClientWidth = 387;
  in.MemoClientHeight = 60;
  in.MemoMarginLeft = in.MemoMarginRight = 4;
  in.MsgPanelClientHeight = 60;
  in.ButtonRowHeight = 27;
  in.TopPanelClientHeight = 60;
  in.ScrollBarWidth = 17;
  return in;
}

using TScripted = testing_support::TScriptedWindowsGuard;

TEST(MsgDlg, ButtonsHaveTheirCaptionsResultsAndRoles) {
  EXPECT_EQ(MsgDlgButtonInfo(mbOK).Caption,
            "\xD0\x9E"
            "K");  // Cyrillic О, Latin K
  struct {
    TMsgDlgBtn button;
    const char* caption;
    int result;
    bool isDefault, isCancel;
  } cases[] = {
      {mbYes, "Да", 6, true, false},
      {mbNo, "Нет", 2, false, false},
      {mbOK, "ОK", 1, true, false},
      {mbCancel, "Нет", 2, false, false},
      {mbAbort, "Отмена", 3, false, true},
      {mbRetry, "Повторить", 4, false, false},
      {mbIgnore, "Игнорировать", 5, false, false},
      {mbAll, "Все", 12, false, false},
      {mbNoToAll, "Нет для всех", 13, false, false},
      {mbYesToAll, "Да для всех", 14, false, false},
      {mbHelp, "", 0, false, false},
      {mbClose, "Закрыть", 8, false, false},
  };
  for (const auto& c : cases) {
    const TMsgDlgButtonInfo& info = MsgDlgButtonInfo(c.button);
    EXPECT_EQ(info.Caption, c.caption) << c.button;
    EXPECT_EQ(info.Result, c.result) << c.button;
    EXPECT_EQ(info.Default, c.isDefault) << c.button;
    EXPECT_EQ(info.Cancel, c.isCancel) << c.button;
  }
  // Filled out of order on purpose: Items returns the buttons in a fixed order, whatever order
  // they were given in.
  TMsgDlgButtons set{mbCancel, mbYes, mbNo};
  EXPECT_EQ(set.Items(), (std::vector<TMsgDlgBtn>{mbYes, mbNo, mbCancel}));
}

TEST(MsgDlg, MessageIsTrimmedAndEndsWithPunctuation) {
  struct {
    TMsgDlgType type;
    const char* given;
    const char* shown;
  } cases[] = {
      {mtWarning, "  Файл занят \r\n", "Файл занят."},
      {mtError, "", "Ошибка."},
      {mtError, " \t ", "Ошибка."},
      {mtWarning, "", ""},
      {mtConfirmation, "Продолжить?", "Продолжить?"},
      {mtInformation, "Готово!", "Готово!"},
      {mtInformation, "Конец.", "Конец."},
  };
  // A full stop is added only where no ".", "!" or "?" ends the trimmed text. An empty error gets
  // a standard message, while an empty warning stays empty and gains no full stop.
  for (const auto& c : cases) {
    TMsgDlg dlg(c.type, c.given, "", {mbOK});
    EXPECT_TRUE(dlg.Init());
    EXPECT_EQ(dlg.DlgMessage(), c.shown) << c.given;
  }
}

TEST(MsgDlg, CompactModeForErrorsAndForDetailsWithoutButtons) {
  struct {
    TMsgDlgType type;
    const char* info;
    TMsgDlgButtons buttons;
    bool compact, rowShown;
  } cases[] = {
      {mtError, "", {}, true, false},
      {mtError, "", {mbYes, mbNo}, true, false},
      {mtInformation, "подробности", {}, true, false},
      {mtInformation, "подробности", {mbOK}, false, true},
      {mtWarning, "", {mbOK}, false, true},
      {mtWarning, "", {}, false, false},
  };
  // Init is not called: both answers follow from the constructor's arguments. An error is compact
  // even with buttons; other types are compact when they have details but no buttons. A warning
  // with neither is not compact and shows no row.
  for (const auto& c : cases) {
    TMsgDlg dlg(c.type, "m", c.info, c.buttons);
    EXPECT_EQ(dlg.Compact(), c.compact);
    EXPECT_EQ(dlg.ButtonRowShown(), c.rowShown);
  }
}

TEST(MsgDlg, ShortMessageSitsCentredOnOneLine) {
  TMsgLayoutInput in = DesignInput();
  TMsgLayout out = LayoutMessage("Файл занят.", in, FakeMeasure);  // 20 bytes: 160 px
  EXPECT_TRUE(out.OneLine);
  // Text, two memo margins of 4 and the 42 pixels beside the memo: 160 + 8 + 42 = 210.
  EXPECT_EQ(out.FormClientWidth, 160 + 8 + 429 - 387);
  EXPECT_EQ(out.MemoTopMargin, (60 - 16) / 2);
  EXPECT_FALSE(out.ScrollBar);
  EXPECT_EQ(out.TopPanelClientHeight, 60);
}

TEST(MsgDlg, LongMessageWrapsAtHalfTheScreenAndGrowsTheTopPanel) {
  TMsgLayoutInput in = DesignInput();
  // Half the screen is 500 pixels, less the 42 beside the memo. At 8 pixels a character, 57 fit
  // and take 456, so the form becomes 456 + 42 + 10 = 508 wide. Five lines are 80 pixels high and
  // the top panel grows from 60 to 80.
  int widest = 1000 / 2 + 387 - 429;  // 458: 57 characters a line
  TMsgLayout out = LayoutMessage(std::string(57 * 5, 'x'), in, FakeMeasure);
  EXPECT_FALSE(out.OneLine);
  EXPECT_FALSE(out.ScrollBar);
  EXPECT_EQ(out.FormClientWidth, (widest / 8) * 8 + 429 - 387 + 10);
  EXPECT_EQ(out.TopPanelClientHeight, 60 + 5 * 16 - 60);
}

TEST(MsgDlg, VeryLongMessageIsCutToAThirdOfTheWorkAreaWithAScrollBar) {
  TMsgLayoutInput in = DesignInput();
  TMsgLayout out = LayoutMessage(std::string(57 * 400, 'x'), in, FakeMeasure);
  // A third of the work area is 300; taking off the frame (26), the button row (27) and 10 more
  // leaves 237. The text needs 400 * 16 = 6400, so it is cut there, and the form widens by the 17
  // pixels of the scroll bar.
  int highest = 900 / 3 + 188 - 27 - 214 - 10;
  EXPECT_TRUE(out.ScrollBar);
  EXPECT_EQ(out.TopPanelClientHeight, 60 + highest - 60);
  EXPECT_EQ(out.FormClientWidth, 456 + 17 + 429 - 387 + 10);
}

// The icon stays in the middle of its panel however tall the message makes it.
TEST(MsgDlg, IconIsCentredInItsPanelAtAnyHeight) {
  struct {
    int panelHeight, ppi, left, top;
  } cases[] = {
      {60, 120, 5 + 5, 14},        // the design height
      {140, 120, 5 + 5, 54},       // grown by a wrapped message
      {60 + 243, 96, 5 + 4, 135},  // a scrolling one, at 96 pixels per inch
  };
  for (const auto& c : cases) {
    // Top is half of what the 32-pixel icon leaves free: (60 - 32) / 2 = 14. In the panel of 303
    // it is 271 / 2 = 135 rounded down, so the odd pixel falls below the icon, which the last
    // check allows for.
    TIconPlace place = MsgDlgIconPlace(42, c.panelHeight, c.ppi);
    EXPECT_EQ(place.Left, c.left) << c.panelHeight;
    EXPECT_EQ(place.Top, c.top) << c.panelHeight;
    EXPECT_EQ(place.Size, 32);
    EXPECT_EQ(place.Top * 2 + place.Size, c.panelHeight - c.panelHeight % 2);
  }
}

// In the first case the text takes three lines, 48 pixels, and the panel comes to 102 + 48 - 90 +
// 10 = 70, so it also shrinks for a short text. In the second the limit applies: 300 - 10 = 290.
TEST(MsgDlg, DetailsPanelIsAsHighAsItsTextUpToAThirdOfTheWorkArea) {
  // 38 characters a line at 320 - 17 pixels.
  EXPECT_EQ(DetailsPanelHeight(std::string(37 * 3, 'x'), 102, 102, 90, 320, 17, 900, FakeMeasure),
            102 + 48 - 90 + 10);
  EXPECT_EQ(DetailsPanelHeight(std::string(37 * 300, 'x'), 102, 102, 90, 320, 17, 900, FakeMeasure),
            900 / 3 - 10);
}

TEST(MsgDlg, ButtonRowIsCentredWithGapsAndMinimumWidths) {
  // 120 pixels per inch: scaled pixels are plain pixels.
  auto row = LayoutButtons({mbYes, mbNo, mbIgnore}, 400, 27, 120, FakeMeasure);
  ASSERT_EQ(row.size(), 3u);
  // 12 letters of two bytes give 192 pixels, and 10 more make the button 202 wide. "Да" needs far
  // less than the minimum and gets 70. The row is 70 + 70 + 202 with two gaps of 10, 362 in all,
  // and starts at (400 - 362) / 2 = 19.
  int ignoreWidth = static_cast<int>(std::string("Игнорировать").size()) * 8 + 10;
  EXPECT_EQ(row[0].Width, 70);
  EXPECT_EQ(row[2].Width, ignoreWidth);
  int total = 70 + 70 + ignoreWidth + 20;
  EXPECT_EQ(row[0].Left, (400 - total) / 2);
  EXPECT_EQ(row[1].Left, row[0].Left + 80);
  EXPECT_EQ(row[2].Left, row[1].Left + 80);
  EXPECT_EQ(row[0].Height, 19);
  EXPECT_EQ(row[0].Top, 4);
  EXPECT_EQ(ButtonRowWidth(row, 120), total + 20);
  // At 96 pixels per inch everything shrinks by a fifth.
  auto small = LayoutButtons({mbOK}, 400, 27, 96, FakeMeasure);
  EXPECT_EQ(small[0].Width, 56);
  // The margin of 4 above and below scales to 3.2 and counts as 3 whole pixels.
  EXPECT_EQ(small[0].Height, 27 - 6);
  // mbHelp has an empty caption and no result, so it gets no place in the row.
  EXPECT_TRUE(LayoutButtons({mbHelp}, 400, 27, 96, FakeMeasure).empty());
}

TEST(MsgDlg, CompactLimitsKeepTheFirstWidthAndFreeTheHeightWithDetails) {
  TSizeLimits folded = CompactSizeLimits(500, 90, 480, false, 60, 200);
  // The first width, 480, is the lower bound although the form is now 500 wide. A maximum of 0
  // stands for no limit, and folding pins the height by making both bounds 90.
  EXPECT_EQ(folded.MinWidth, 480);
  EXPECT_EQ(folded.MaxWidth, 0);
  EXPECT_EQ(folded.MinHeight, 90);
  EXPECT_EQ(folded.MaxHeight, 90);
  TSizeLimits unfolded = CompactSizeLimits(500, 290, 480, true, 60, 150);
  EXPECT_EQ(unfolded.MaxHeight, 0);
  EXPECT_EQ(unfolded.MinHeight, 60 + 75);
  // Half of 150 gives the 75 above, but half of 300 would give 150. The share of the details stops
  // at 100, hence 60 + 100.
  EXPECT_EQ(CompactSizeLimits(500, 290, 480, true, 60, 300).MinHeight, 160);
  EXPECT_EQ(MsgDlgClientHeight(27, 60, 102, 1), 191);
}

TEST(MsgDlg, CopyTextIsMessageLineBreakDetailsTrimmed) {
  TMsgDlg both(mtError, "Нет связи", "  код 5\r\n", {});
  both.Init();
  // Trimming applies to the joined text: the spaces before the details lie inside it and stay,
  // while the line break at its end goes.
  EXPECT_EQ(both.CopyText(), "Нет связи.\r\n  код 5");
  TMsgDlg alone(mtWarning, "Нет связи", "", {mbOK});
  alone.Init();
  EXPECT_EQ(alone.CopyText(), "Нет связи.");
}

TEST(MsgDlg, ExceptionTextsComeFromTheErrorKind) {
  struct {
    std::function<void()> raise;
    const char* msg;
    const char* info;
  } cases[] = {
      {[] {
         throw EOleException(
             "<ERROR><MESSAGE><![CDATA[Строка 1\nСтрока 2]]></MESSAGE>"
             "<ALTERMSG><![CDATA[стек]]></ALTERMSG></ERROR>",
             5);
       },
       "Строка 1\r\nСтрока 2", "стек"},
      {[] { throw EOleException("<не xml", 5); }, "<не xml", ""},
      // A plain message that holds a tag is no error document: shown as it is.
      {[] { throw EOleException("Нет прав на <b>x</b>", 5); }, "Нет прав на <b>x</b>", ""},
      {[] { throw EOleException("<b>x</b> и ещё", 5); }, "<b>x</b> и ещё", ""},
      {[] { throw ENError("Сообщение", "Подробно\nещё"); }, "Сообщение", "Подробно\r\nещё"},
      {[] { throw std::runtime_error("a\nb"); }, "a\r\nb", ""},
  };
  // The errors are really thrown and caught by reference to the base class, so ExceptionDlgTexts
  // has to tell the kinds apart by their dynamic type. Line feeds come out as CR LF in message and
  // details alike.
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& E) {
      std::string msg, info;
      ExceptionDlgTexts(E, msg, info);
      EXPECT_EQ(msg, c.msg);
      EXPECT_EQ(info, c.info);
    }
  }
}

TEST(MsgDlg, ShowingGoesThroughTheWindowFactory) {
  TScripted scripted;
  // One answer is queued and the first call uses it up; the calls after it get the default.
  scripted->Script.QueueAnswer(mrYes);
  EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, "Удалить", {mbYes, mbNo}), mrYes);
  // With no answer queued, the safe one: 2, or OK for a plain informing box.
  EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, "Удалить", {mbYes, mbNo}), mrCancel);
  EXPECT_EQ(TMsgDlg::ShowWarning(nullptr, "Внимание", {mbOK}), mrOk);
  EXPECT_EQ(TMsgDlg::ShowInformation(nullptr, "Сведения", std::string("подробно")), mrCancel);
  TMsgDlg::ShowException(nullptr, ENError("Сбой", "стек"));
  auto shown = scripted->Script.Shown();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].Kind, "TMsgDlg");
  EXPECT_EQ(shown[0].Text, "Удалить.");
  EXPECT_EQ(shown[4].Text, "Сбой.\r\nстек");
}

TEST(MsgDlg, ConsoleRunsNeverBlock) {
  testing_support::TWindowsGuard console(std::make_shared<TConsoleWindows>());
  EXPECT_EQ(TMsgDlg::ShowDlg(mtConfirmation, nullptr, "Да?", "", {mbYes, mbNo}), mrCancel);
}

// With no buttons given, a confirmation asks yes or no and the other types here show OK. The icon
// depends on the type alone, and mtCustom has none.
TEST(Dlg, MessageBoxStyleFollowsTypeAndButtons) {
  struct {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    unsigned flags;
  } cases[] = {
      {mtConfirmation, {}, MB_YESNO | MB_ICONQUESTION},
      {mtWarning, {}, MB_OK | MB_ICONWARNING},
      {mtError, {mbOK}, MB_OK | MB_ICONERROR},
      {mtInformation, {mbOK, mbCancel}, MB_OKCANCEL | MB_ICONINFORMATION},
      {mtConfirmation, {mbYes, mbNo, mbCancel}, MB_YESNOCANCEL | MB_ICONQUESTION},
      {mtCustom, {mbAbort, mbRetry, mbIgnore}, MB_ABORTRETRYIGNORE},
      {mtWarning, {mbRetry, mbCancel}, MB_RETRYCANCEL | MB_ICONWARNING},
  };
  for (const auto& c : cases) EXPECT_EQ(MsgBoxFlags(c.type, c.buttons), c.flags);
}

TEST(Dlg, ConfirmAnswersYesNoAndCancelAborts) {
  // ApplicationTitle is global, so it is put back when the test ends, even after a failed
  // assertion.
  testing_support::TRestore<std::string> title(ApplicationTitle);
  ApplicationTitle = "Обновление";
  struct {
    bool cancelButton;
    int answer;
    int outcome;  // 1 true, 0 false, -1 silent abort
  } cases[] = {
      {false, IDYES, 1}, {false, IDNO, 0}, {false, IDOK, 1},
      {true, IDYES, 1},  {true, IDNO, 0},  {true, IDCANCEL, -1},
  };
  for (const auto& c : cases) {
    TScripted scripted;
    scripted->Script.QueueAnswer(c.answer);
    int outcome;
    try {
      // Besides IDYES, IDOK counts as consent. Cancel cannot be told as a bool, so it leaves
      // through EAbort.
      outcome = TDlg::Confirm("Переподключиться к %s?", {"серверу"}, c.cancelButton) ? 1 : 0;
    } catch (const EAbort&) {
      outcome = -1;
    }
    EXPECT_EQ(outcome, c.outcome) << c.answer;
    auto shown = scripted->Script.Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Переподключиться к серверу?");
    EXPECT_EQ(shown[0].Caption, "Обновление");
    EXPECT_EQ(shown[0].Flags,
              (c.cancelButton ? MB_YESNOCANCEL : MB_YESNO) | unsigned(MB_ICONQUESTION));
  }
}

TEST(Dlg, TellingBoxesAbortOnlyInAbortMode) {
  TScripted scripted;
  EXPECT_NO_THROW(TDlg::Info("i"));
  EXPECT_THROW(TDlg::Warn("w", true), EAbort);
  EXPECT_THROW(TDlg::Error("%d файлов", {"3"}, true), EAbort);
  auto shown = scripted->Script.Shown();
  ASSERT_EQ(shown.size(), 3u);  // each box is shown before the abort
  EXPECT_EQ(shown[1].Flags, MB_OK | unsigned(MB_ICONWARNING));
  EXPECT_EQ(shown[2].Text, "3 файлов");
  // Called after the shown boxes were copied, so it does not disturb the count of three.
  EXPECT_EQ(TDlg::YesNoCancel("?"), IDCANCEL);
}

// Arguments are strings even for %d, and %% stands for one percent sign. Too few arguments, an
// unknown placeholder and a single % at the end all throw.
TEST(Dlg, FormatFillsPlaceholdersAndRejectsTooFewArguments) {
  EXPECT_EQ(FormatMessage("%s: %d%%", {"Файлы", "50"}), "Файлы: 50%");
  EXPECT_EQ(FormatMessage("без аргументов", {}), "без аргументов");
  EXPECT_THROW(FormatMessage("%s и %s", {"один"}), EConvertError);
  EXPECT_THROW(FormatMessage("%x", {"1"}), EConvertError);
  EXPECT_THROW(FormatMessage("50%", {}), EConvertError);
}

}  // namespace
