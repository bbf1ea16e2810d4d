/*
 * Runs the error dialog without a screen: errors parsed from server replies, or raw response text,
 * go into a TNErrorDlg through Init or ShowError, and the title, buttons, entries and texts it
 * derives are read back. Two cases check the window height memory and the list measurements on
 * their own. The last case calls the static ShowDlg under scripted windows, where answers come
 * from a queue filled beforehand and a record tells afterwards what was shown. Each case builds
 * its own dialogs, so no dialog state passes from one to the next.
 */
#include "dialogs/NErrorDlg.h"

#include <gtest/gtest.h>

#include "jobs/NServerResult.h"
#include "platform/Presenter.h"
#include "support/ScriptedWindows.h"
#include "support/ServerErrors.h"

using namespace platform;

namespace {

// The container holds an item, so HasIgnoreParams is true and yes-to-all is offered. The empty
// container of the next reply still makes its error ignorable, but without that button.
const char kIgnorableWithParams[] =
    R"(error:<ERROR code="12"><MESSAGE><![CDATA[Сумма превышает лимит]]></MESSAGE>)"
    R"(<ALTERMSG><![CDATA[limit=100]]></ALTERMSG>)"
    R"(<IGNORE_PARAMS><IGNORE_PARAMS CODE="12" PARAM="40702"/></IGNORE_PARAMS></ERROR>)";
const char kIgnorableWithoutParams[] =
    R"(error:<ERROR code="4"><MESSAGE><![CDATA[Счёт закрыт]]></MESSAGE><IGNORE_PARAMS/></ERROR>)";
// Without an IGNORE_PARAMS element the error cannot be ignored at all.
const char kPlainError[] =
    R"(error:<ERROR code="7"><MESSAGE><![CDATA[Нет прав]]></MESSAGE></ERROR>)";
// The error is ignorable as a whole while its first item has flags 0, so a mix-up of the item's
// flag with the error's own would show.
const char kErrorList[] =
    R"(error:<ERROR code="9"><MESSAGE><![CDATA[Ошибки проводок]]></MESSAGE>)"
    R"(<IGNORE_PARAMS><IGNORE_PARAMS CODE="9" PARAM=""/></IGNORE_PARAMS>)"
    R"(<error-list><ITEM flags="0"><MESSAGE><![CDATA[Проводка 1: нет счёта]]></MESSAGE></ITEM>)"
    R"(<ITEM flags="1"><MESSAGE><![CDATA[Проводка 2: сумма 0]]></MESSAGE></ITEM>)"
    R"(<ITEM flags="1"><MESSAGE><![CDATA[Проводка 3: дата в прошлом]]></MESSAGE></ITEM>)"
    R"(</error-list></ERROR>)";

constexpr auto Parse = &testing_support::ParseError;

using TScripted = testing_support::TScriptedWindowsGuard;

TEST(NErrorDlg, IgnorabilityDecidesTitleIconAndButtons) {
  struct {
    const char* reply;
    const char* title;
    bool question, yes, yesToAll;
    // With nothing to ignore there is no question left to refuse, so the same button reads "OK"
    // instead of "Нет".
    const char* cancel;
  } cases[] = {
      {kIgnorableWithParams, "Ошибки при выполнении операции. Игнорировать?", true, true, true,
       "Нет"},
      {kIgnorableWithoutParams, "Ошибки при выполнении операции. Игнорировать?", true, true, false,
       "Нет"},
      {kPlainError, "Ошибки при выполнении операции.", false, false, false, "OK"},
  };
  for (const auto& c : cases) {
    auto error = Parse(c.reply);
    TNErrorDlg dlg;
    dlg.Init(error->GetErrorData(), error->GetMessage(), error->GetExInfo(), error->GetIgnorable(),
             error->HasIgnoreParams());
    EXPECT_EQ(dlg.Title(), c.title);
    EXPECT_EQ(dlg.QuestionIcon(), c.question);
    EXPECT_EQ(dlg.YesVisible(), c.yes);
    EXPECT_EQ(dlg.YesToAllVisible(), c.yesToAll);
    EXPECT_EQ(dlg.CancelCaption(), c.cancel);
    ASSERT_EQ(dlg.Entries().size(), 1u);
    // These replies carry no item list, so the single entry takes its flag from the error itself:
    // 1 when ignorable, otherwise 0.
    EXPECT_EQ(dlg.Entries()[0], (TNodeData{error->GetMessage(), c.question ? 1 : 0}));
  }
}

TEST(NErrorDlg, ErrorListGivesOneEntryPerItem) {
  auto error = Parse(kErrorList);
  TNErrorDlg dlg;
  dlg.Init(error->GetErrorData(), error->GetMessage(), "", true, true);
  // The items replace the error's own message: "Ошибки проводок" is not among the entries, and the
  // flags 0, 1, 1 come from the items although the error was given as ignorable.
  EXPECT_EQ(dlg.Entries(), (std::vector<TNodeData>{{"Проводка 1: нет счёта", 0},
                                                   {"Проводка 2: сумма 0", 1},
                                                   {"Проводка 3: дата в прошлом", 1}}));
  EXPECT_EQ(dlg.Response(), error->GetErrorData());
}

TEST(NErrorDlg, OddListItemsAndResponsesStillShowTheError) {
  TNErrorDlg dlg;
  // The list tag is upper case here and lower case in kErrorList, and the items have another
  // element name, yet both lists are read. A missing flags attribute and one that is not a number
  // both give 0, and an item without a message keeps its place as an empty entry.
  dlg.Init(R"(<E><ERROR-LIST><I><MESSAGE><![CDATA[без флагов]]></MESSAGE></I>)"
           R"(<I flags="x"><MESSAGE><![CDATA[плохие флаги]]></MESSAGE></I><I/></ERROR-LIST></E>)",
           "m", "", true, false);
  EXPECT_EQ(dlg.Entries(),
            (std::vector<TNodeData>{{"без флагов", 0}, {"плохие флаги", 0}, {"", 0}}));
  TNErrorDlg plain;
  // This response is not an error document despite its tag, so the message given becomes the only
  // entry and the response is kept unchanged.
  plain.Init("Internal Server Error <html>", "Сбой сервера", "стек", false, false);
  EXPECT_EQ(plain.Entries(), (std::vector<TNodeData>{{"Сбой сервера", 0}}));
  EXPECT_EQ(plain.Response(), "Internal Server Error <html>");
  EXPECT_EQ(plain.AltMsg(), "стек");
  // Plain text around a tag is shown whole, not as the tag's fragment.
  TNErrorDlg tagged;
  tagged.Init("VSK-0042 Нет прав на <b>x</b>", "Нет прав", "", false, false);
  EXPECT_EQ(tagged.Response(), "VSK-0042 Нет прав на <b>x</b>");
  EXPECT_EQ(tagged.Entries(), (std::vector<TNodeData>{{"Нет прав", 0}}));
}

TEST(NErrorDlg, SeveralErrorsCombineTheirFlagsResponsesAndDetails) {
  TNErrorDlg dlg;
  // Init without arguments leaves the dialog empty; each ShowError then adds to what is already
  // there.
  dlg.Init();
  auto first = Parse(kIgnorableWithoutParams);
  auto second = Parse(kIgnorableWithParams);
  dlg.ShowError(*first);
  EXPECT_TRUE(dlg.CanIgnore());
  EXPECT_FALSE(dlg.CanIgnoreAll());
  dlg.ShowError(*second);
  // The two answers combine differently. Yes needs every error to be ignorable, while one error
  // with parameters is enough for yes-to-all: the first error has none, yet the button appears
  // with the second.
  EXPECT_TRUE(dlg.YesToAllVisible());
  EXPECT_EQ(dlg.Response(), first->GetErrorData() + "\r\n" + second->GetErrorData() + "\r\n");
  // Only the second error has details, and the first leaves no blank line for its missing ones.
  EXPECT_EQ(dlg.AltMsg(), "limit=100\r\n");
  dlg.ShowError(*Parse(kPlainError));  // one that cannot be ignored spoils the lot
  EXPECT_FALSE(dlg.YesVisible());
  EXPECT_EQ(dlg.CancelCaption(), "OK");
  EXPECT_EQ(dlg.Entries().size(), 3u);
  EXPECT_EQ(dlg.Entries()[2], (TNodeData{"Нет прав", 0}));
  auto plain = Parse("VSK-0042 Сервер занят");  // no error document: no response line
  dlg.ShowError(*plain);
  EXPECT_EQ(dlg.Entries().back().Msg, plain->GetMessage());
}

TEST(NErrorDlg, CopyJoinsEntriesAndDetailsWithDoubleCarriageReturns) {
  TNErrorDlg dlg;
  dlg.Init(R"(<E><ERROR-LIST><I><MESSAGE><![CDATA[первая]]></MESSAGE></I>)"
           R"(<I><MESSAGE><![CDATA[]]></MESSAGE></I>)"
           R"(<I><MESSAGE><![CDATA[вторая]]></MESSAGE></I></ERROR-LIST></E>)",
           "", "подробно", true, false);
  // The item with the empty message is left out together with its separator; otherwise four
  // carriage returns would stand between the first and last entries.
  EXPECT_EQ(dlg.CopyText(), "первая\r\rвторая\r\rподробно");
}

TEST(NErrorDlg, DetailsPagesDependOnTextsAndDeveloperMode) {
  struct {
    const char* alt;
    const char* response;
    bool developer;
    // The details page depends on the details text alone and is the active one when present. The
    // response page needs both a response and developer mode, so the last row, with a response but
    // no developer mode, does not get it.
    TErrorDlgPages pages;
  } cases[] = {
      {"", "<E/>", false, {false, false, false}},
      {"", "<E/>", true, {false, true, false}},
      {"стек", "", true, {true, false, true}},
      {"стек", "<E/>", false, {true, false, true}},
  };
  for (const auto& c : cases) {
    TNErrorDlg dlg;
    dlg.Init(c.response, "m", c.alt, true, false);
    TErrorDlgPages pages = dlg.UnfoldedPages(c.developer);
    EXPECT_EQ(pages.Details, c.pages.Details);
    EXPECT_EQ(pages.Response, c.pages.Response);
    EXPECT_EQ(pages.DetailsActive, c.pages.DetailsActive);
  }
}

TEST(NErrorDlg, FoldingRemembersBothHeights) {
  TDetailsHeights heights;
  EXPECT_EQ(heights.Fold(300), 300);  // nothing remembered yet: unchanged
  // Each call passes the current height, which is remembered for the state being left, and returns
  // the one remembered for the state being entered. Unfold(180) stores 180 and gives 256,
  // Fold(400) stores 400 and gives 180, so the next Unfold gives 400 rather than 256.
  heights.Set(0, 256);
  EXPECT_EQ(heights.Unfold(180), 256);  // a third of the screen the first time
  EXPECT_EQ(heights.Fold(400), 180);    // the user made it 400 meanwhile
  EXPECT_EQ(heights.Unfold(180), 400);
}

TEST(NErrorDlg, ListFitsItsEntries) {
  // A text of 40 gets 6 more, but a text of 10 gets 24 and not 16, so small entries are held at a
  // minimum height.
  EXPECT_EQ(ErrorEntryHeight(10), 24);
  EXPECT_EQ(ErrorEntryHeight(40), 46);
  // The result is the part of the 200 that the list can give up. Entries of 24 and 46 make 70 and
  // need 76, which leaves 124. A single 24 is raised to three letters of 14, or 42, which leaves
  // 158. Entries adding up to 270 do not fit, and the result stops at 0 instead of going negative.
  EXPECT_EQ(ErrorListShrink({24, 46}, 14, 200), 200 - 76);
  EXPECT_EQ(ErrorListShrink({24}, 14, 200), 200 - 42);  // three letters at least
  EXPECT_EQ(ErrorListShrink({24, 46, 200}, 14, 200), 0);
}

TEST(NErrorDlg, ShowingGoesThroughThePresenter) {
  TScripted scripted;
  // Only one answer is queued, so the first dialog takes it and the second meets an empty queue.
  scripted->Script.QueueAnswer(14);
  EXPECT_EQ(TNErrorDlg::ShowDlg(*Parse(kIgnorableWithParams)), 14);
  EXPECT_EQ(TNErrorDlg::ShowDlg(*Parse(kIgnorableWithParams)), 2);  // unattended: "Нет"
  EXPECT_EQ(TNErrorDlg::ShowDlg(std::vector<std::shared_ptr<INServerError>>{}), 0);
  // An exception made from the server error is accepted as well and takes the next queued answer.
  ENError e = Parse(kErrorList)->CreateException();
  scripted->Script.QueueAnswer(6);
  EXPECT_EQ(TNErrorDlg::ShowDlg(e, true), 6);
  auto shown = scripted->Script.Shown();
  ASSERT_EQ(shown.size(), 3u);  // the empty list showed nothing
  EXPECT_EQ(shown[0].Kind, "TNErrorDlg");
  EXPECT_EQ(shown[0].Text, "Сумма превышает лимит\r\rlimit=100");
}

}  // namespace
