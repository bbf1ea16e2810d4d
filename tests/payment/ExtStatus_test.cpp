// The external statuses: the list (module and reference book) with its
// "ID_LIST" restriction, and the editor of one status, against the
// reference application server, windows offscreen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <fstream>
#include <sstream>

#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdListForm.h"
#include "support/Sandbox.h"
#include "tests/payment/PaymentWorld.h"

using namespace platform;
using namespace payment_tests;
using deskhost::IClientObject;

namespace {

// The fixture builds a new world for each test, so the server's data starts again from the four
// statuses 1, 2, 3 and 13, and the request log and recorded messages start empty. What one test
// saves or deletes can't reach another.
class ExtStatusTest : public ::testing::Test {
 protected:
  // Opens the list through the kernel's reference call, unlike the tests that open it as a module
  // with OpenObject. A failed call throws with the kernel's last error, which ends the test at
  // once instead of handing it a null pointer.
  TComPtr<IClientObject> Reference(const std::string& AParams) {
    TBstr name("EXTSTATUS"), instance("ExtStatusChoice"), params(AParams);
    TComPtr<IClientObject> reference;
    if (Failed(World.Kernel->OpenReference(name.Get(), nullptr, instance.Get(), params.Get(),
                                           reference.Out())))
      throw std::runtime_error(World.Kernel->LastError());
    return reference;
  }

  // A new editor of a status; AParams names it ("ID=<number>") or not (a new one).
  TComPtr<IClientObject> Editor(const std::string& AParams) {
    TBstr name("EXTSTATUS"), instance("ExtStatusEdit"), params(AParams);
    TComPtr<IUnknown> editor;
    TComPtr<IClientObject> document;
    // The order matters: the editor object obtained first is an argument of CreateEditor. The ||
    // skips the second call when the first has failed, so the thrown text belongs to the step that
    // failed.
    if (Failed(World.Kernel->GetEditorObject(name.Get(), editor.Out())) ||
        Failed(World.Kernel->CreateEditor(name.Get(), editor.Get(), instance.Get(), params.Get(),
                                          document.Out())))
      throw std::runtime_error(World.Kernel->LastError());
    return document;
  }

  // The row of the status in the server's data file ("" when it has none).
  std::string StoredRow(const std::string& AID) const {
    // The file is opened anew on each call, so a test sees what the server has written by then.
    std::ifstream in(World.Sandbox.Root / "server/data/EXTSTATUS.txt");
    // The tab after the number makes the match exact: looking for "1" tests for the prefix "row,
    // tab, 1, tab", which the row of 13 doesn't have.
    for (std::string line; std::getline(in, line);)
      if (line.rfind("row\t" + AID + "\t", 0) == 0) return line;
    return "";
  }

  // Reads the list's records in their current order, not the grid widget, so it also works on a
  // list that was never shown.
  static std::vector<std::string> Shown(TStdListForm& AList) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < AList.cds.RecordCount(); ++i)
      ids.push_back(AList.cds.DisplayText(i, "ID"));
    return ids;
  }

  // Client objects held by a test must be let go before this member is destroyed, because the
  // world's destructor expects DllCanUnloadNow to answer S_OK. Locals of the test body meet this,
  // since they end before the fixture does.
  TPaymentWorld World;
};

TEST_F(ExtStatusTest, TheListShowsTheStatusesByNumberWithTheirCaptions) {
  TComPtr<IClientObject> module = World.Kernel->OpenObject("Payment.ExtStatusModule", "m", "");
  auto& list = FormOf<TStdListForm>(module.Get());
  EXPECT_EQ(list.Caption(), "Внешние статусы");
  EXPECT_GE(list.MinWidth(), 600);
  EXPECT_GE(list.MinHeight(), 345);
  // The data file holds the rows as 2, 1, 13, 3, so this order comes from sorting. It also shows
  // that numbers are compared, not text: as text, 13 would stand before 2.
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"1", "2", "3", "13"}));
  ASSERT_EQ(list.Grid.Columns().size(), 2u);
  EXPECT_EQ(list.Grid.ColumnTitle(0), "Номер");
  EXPECT_TRUE(list.Grid.Columns()[0].Sorted);
  EXPECT_EQ(list.Grid.ColumnTitle(1), "Наименование");
  EXPECT_NE(list.Supports(deskhost::IAdvancedReferenceHandler::kIID), nullptr);
  EXPECT_FALSE(list.OKAction.Visible()) << "a module's list chooses nothing";

  // The checks above need no window. From here on the test looks at the Qt table, which must show
  // the same rows and titles as the form.
  ASSERT_EQ(module->Show(), S_OK);
  auto* table = FormWidget(list)->findChild<QTableView*>("Grid");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->model()->rowCount(), 4);
  EXPECT_EQ(table->model()->index(3, 0).data().toString(), "13");
  EXPECT_EQ(table->model()->index(3, 1).data().toString(), "Ожидает подтверждения");
  EXPECT_EQ(table->model()->headerData(0, Qt::Horizontal).toString(), "Номер");
}

TEST_F(ExtStatusTest, AnIdListRestrictsTheReferenceToTheListedStatuses) {
  // The quotes keep a comma inside one parameter: in the last case the comma after OTHER=1
  // separates two parameters, while the one in 2,13 belongs to the list. An empty ID_LIST
  // restricts nothing, just like a missing one.
  struct Case {
    std::string Params;
    std::vector<std::string> Shown;
  } cases[] = {
      {"\"ID_LIST=1,3\"", {"1", "3"}},
      {"\"ID_LIST=13\"", {"13"}},  // neither 1 nor 3 for being part of it
      {"ID_LIST=", {"1", "2", "3", "13"}},
      {"", {"1", "2", "3", "13"}},
      {"OTHER=1,\"ID_LIST=2,13\"", {"2", "13"}},
  };
  for (const Case& c : cases) {
    // The pointer lives for one turn, so each case lets go of its reference before the next one
    // opens under the same instance name.
    TComPtr<IClientObject> reference = Reference(c.Params);
    auto& list = FormOf<TStdListForm>(reference.Get());
    EXPECT_EQ(Shown(list), c.Shown) << c.Params;
    EXPECT_TRUE(list.IsReference());
    EXPECT_TRUE(list.OKAction.Visible());
  }
}

TEST_F(ExtStatusTest, TheReferenceGivesTheChosenStatusNumbers) {
  TComPtr<IClientObject> reference = Reference("\"ID_LIST=1,3\"");
  auto& list = FormOf<TStdListForm>(reference.Get());
  // Record numbers count from zero: with the list restricted to 1 and 3, record 1 is status 3.
  list.cds.SetRecNo(1);
  TComPtr<deskhost::IClientReference> chosen = reference.Query<deskhost::IClientReference>();
  ASSERT_TRUE(chosen);
  TVariantHolder values;
  TBstr field("ID");
  ASSERT_EQ(chosen->Get_FieldValues(field.Get(), &values), S_OK);
  // The number arrives as a string, so the type is checked before bstrVal is read.
  ASSERT_EQ(values.Get().vt, VT_BSTR);
  EXPECT_EQ(BstrToUtf8(values.Get().bstrVal), "3");
}

TEST_F(ExtStatusTest, AnExistingStatusKeepsItsNumberAndANewOneTakesOne) {
  TComPtr<IClientObject> existing = Editor("ID=3");
  ASSERT_EQ(existing->Show(), S_OK);
  auto& form = FormOf<TStdDocumentForm>(existing.Get());
  auto* number = dynamic_cast<TKsNumEdit*>(form.FindControl("NumberEdit"));
  auto* name = dynamic_cast<TEdit*>(form.FindControl("NameEdit"));
  // FindControl's result is cast, and the cast gives null for a control of another type. The test
  // stops here rather than use such a pointer below.
  ASSERT_TRUE(number && name);
  EXPECT_EQ(form.Caption(), "Редактирование внешнего статуса платежного поручения 3");
  EXPECT_EQ(number->AsInt64(), 3);
  EXPECT_TRUE(number->ReadOnly());
  EXPECT_EQ(name->Text(), "Исполнен");
  EXPECT_EQ(name->MaxLength(), 100);
  // The focus follows what can be edited: the name for an existing status, whose number is locked,
  // and the number for a new one.
  EXPECT_EQ(form.ActiveControl(), name);
  // The lock is checked twice, on the framework's control and on the Qt field the user types into,
  // as both must agree.
  EXPECT_TRUE(FormWidget(form)->findChild<QLineEdit*>("NumberEdit")->isReadOnly());
  EXPECT_EQ(FormWidget(form)->windowTitle().toStdString(), form.Caption());

  TComPtr<IClientObject> fresh = Editor("");
  ASSERT_EQ(fresh->Show(), S_OK);
  auto& newForm = FormOf<TStdDocumentForm>(fresh.Get());
  auto* newNumber = dynamic_cast<TKsNumEdit*>(newForm.FindControl("NumberEdit"));
  EXPECT_EQ(newForm.Caption(), "Новый внешний статус платежного поручения");
  EXPECT_FALSE(newNumber->ReadOnly());
  EXPECT_EQ(newForm.ActiveControl(), newNumber);
  EXPECT_FALSE(FormWidget(newForm)->findChild<QLineEdit*>("NumberEdit")->isReadOnly());
}

TEST_F(ExtStatusTest, ADocumentWhoseNumberIsNoNumberLoadsAsZero) {
  TComPtr<IClientObject> editor = Editor("");
  auto& form = FormOf<TStdDocumentForm>(editor.Get());
  // The whole text must be a number that fits: "7a" must not load as 7 nor "1.5" as 1, and the
  // last value is beyond the 64-bit range. The caption must load all the same.
  for (const char* id : {"7a", "", "1.5", "99999999999999999999999"}) {
    TXMLElement doc =
        TXMLElement::Parse(std::string("<EXTSTATUS ID=\"") + id + "\" CAPTION=\"Проверка\"/>");
    form.XMLToForm(doc);
    EXPECT_EQ(dynamic_cast<TKsNumEdit*>(form.FindControl("NumberEdit"))->AsInt64(), 0) << id;
    EXPECT_EQ(dynamic_cast<TEdit*>(form.FindControl("NameEdit"))->Text(), "Проверка");
  }
}

TEST_F(ExtStatusTest, SavedStatusesReachTheServerAndTheOpenList) {
  // The list is opened before any editor and is never reopened, so the changes checked below must
  // reach it through the saves themselves.
  TComPtr<IClientObject> module = World.Kernel->OpenObject("Payment.ExtStatusModule", "m", "");
  auto& list = FormOf<TStdListForm>(module.Get());

  TComPtr<IClientObject> fresh = Editor("");
  ASSERT_EQ(fresh->Show(), S_OK);
  auto& form = FormOf<TStdDocumentForm>(fresh.Get());
  dynamic_cast<TKsNumEdit*>(form.FindControl("NumberEdit"))->UserSetText("21");
  dynamic_cast<TEdit*>(form.FindControl("NameEdit"))->UserSetText("Приостановлен");
  ASSERT_TRUE(form.OKAction.Execute()) << World.Messages->Errors.back();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"1", "2", "3", "13", "21"}));

  // The same number again is refused by the server; the editor stays open.
  TComPtr<IClientObject> twice = Editor("");
  ASSERT_EQ(twice->Show(), S_OK);
  auto& again = FormOf<TStdDocumentForm>(twice.Get());
  dynamic_cast<TKsNumEdit*>(again.FindControl("NumberEdit"))->UserSetText("21");
  EXPECT_FALSE(again.OKAction.Execute());
  EXPECT_TRUE(again.Visible());
  // Stops the test when nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(World.Messages->Errors.empty());
  EXPECT_NE(World.Messages->Errors.back().find("уже существует"), std::string::npos);

  TComPtr<IClientObject> existing = Editor("ID=21");
  ASSERT_EQ(existing->Show(), S_OK);
  auto& edit = FormOf<TStdDocumentForm>(existing.Get());
  dynamic_cast<TEdit*>(edit.FindControl("NameEdit"))->UserSetText("Приостановлен банком");
  ASSERT_TRUE(edit.OKAction.Execute());
  // Record 4 is status 21, the last of 1, 2, 3, 13, 21. It also becomes the record that the delete
  // action below removes.
  list.cds.SetRecNo(4);
  EXPECT_EQ(list.cds.FieldByName("CAPTION").AsString(), "Приостановлен банком");
  // A new status is stored with version 1 and this one update raises it to 2.
  EXPECT_EQ(list.cds.FieldByName("VERSION").AsString(), "2");

  // The deletion asks first. The recorded messages answer yes unless a test sets Answer to false,
  // so it goes ahead without a dialog.
  ASSERT_TRUE(list.DeleteAction.Execute());
  EXPECT_EQ(World.Messages->Questions.back(), "Удалить запись?");
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"1", "2", "3", "13"}));
}

TEST_F(ExtStatusTest, TheListOpensTheEditorOfTheCurrentStatus) {
  TComPtr<IClientObject> module = World.Kernel->OpenObject("Payment.ExtStatusModule", "m", "");
  ASSERT_EQ(module->Show(), S_OK);
  auto& list = FormOf<TStdListForm>(module.Get());
  list.cds.SetRecNo(3);  // 13
  ASSERT_TRUE(list.EditAction.Execute());
  // The list hands the test no pointer to the editor it opens, so the window is found by its
  // caption. Counting, rather than stopping at the first match, also catches an editor opened
  // twice.
  int editors = 0;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() &&
        window->windowTitle() == "Редактирование внешнего статуса платежного поручения 13")
      ++editors;
  EXPECT_EQ(editors, 1);
}

// The user's ways of finishing an edit in the window: the OK button or Enter
// in the field being edited.
enum class TFinish { Click, Enter };

// Finishes the edit of the window whose focus is in AField.
void Finish(QWidget& AWindow, QLineEdit& AField, TFinish AHow) {
  if (AHow == TFinish::Enter) return QTest::keyClick(&AField, Qt::Key_Return);
  for (QPushButton* button : AWindow.findChildren<QPushButton*>())
    if (button->text() == "OK") return QTest::mouseClick(button, Qt::LeftButton);
  // FAIL leaves only this function. The calling test runs on, and its own check that the form has
  // closed then fails too.
  FAIL() << "the window has no OK button";
}

TEST_F(ExtStatusTest, TheUserCannotChangeTheNumberOfAnExistingStatus) {
  // Change gets both faces of the number field, because four cases act on the Qt field by keyboard
  // and the last goes through the framework's control.
  struct Case {
    const char* Name;
    std::function<void(QLineEdit&, TKsNumEdit&)> Change;
    TFinish How;
  } cases[] = {
      {"typing", [](QLineEdit& ALine, TKsNumEdit&) { QTest::keyClicks(&ALine, "13"); },
       TFinish::Click},
      {"typing over the selection",
       [](QLineEdit& ALine, TKsNumEdit&) {
         ALine.selectAll();
         QTest::keyClicks(&ALine, "13");
       },
       TFinish::Enter},
      {"erasing and typing",
       [](QLineEdit& ALine, TKsNumEdit&) {
         QTest::keyClick(&ALine, Qt::Key_End);
         QTest::keyClick(&ALine, Qt::Key_Backspace);
         QTest::keyClicks(&ALine, "13");
       },
       TFinish::Click},
      {"pasting",
       [](QLineEdit& ALine, TKsNumEdit&) {
         QGuiApplication::clipboard()->setText("13");
         ALine.selectAll();
         QTest::keyClick(&ALine, Qt::Key_V, Qt::ControlModifier);
       },
       TFinish::Click},
      {"the user's text through the field",
       [](QLineEdit&, TKsNumEdit& ANumber) { ANumber.UserSetText("13"); }, TFinish::Click},
  };
  const std::string untouched = StoredRow("13");
  // Without this check, a missing row would give "" both before and after, and the comparison at
  // the end would prove nothing.
  ASSERT_NE(untouched, "");
  // The server's log grows over all the cases, so the updates found after each save must equal the
  // saves made so far.
  int saved = 0;
  for (const Case& c : cases) {
    TComPtr<IClientObject> editor = Editor("ID=3");
    ASSERT_EQ(editor->Show(), S_OK);
    auto& form = FormOf<TStdDocumentForm>(editor.Get());
    QWidget* window = FormWidget(form);
    // The window must be active before the clicks and keys, because the focus inside it matters to
    // what follows.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << c.Name;
    auto* number = window->findChild<QLineEdit*>("NumberEdit");
    auto* name = window->findChild<QLineEdit*>("NameEdit");
    QTest::mouseClick(name, Qt::LeftButton);
    // Each turn adds one "!" to the stored name, which gives every save a visible trace in the
    // data file.
    QTest::keyClicks(name, "!");
    // Moves the focus back to the number, so that the change is tried there and Enter is pressed
    // in that field.
    QTest::mouseClick(number, Qt::LeftButton);
    c.Change(*number, *dynamic_cast<TKsNumEdit*>(form.FindControl("NumberEdit")));
    EXPECT_EQ(number->text(), "3") << c.Name;
    EXPECT_EQ(dynamic_cast<TKsNumEdit*>(form.FindControl("NumberEdit"))->AsInt64(), 3) << c.Name;
    Finish(*window, *number, c.How);
    EXPECT_FALSE(form.Visible()) << c.Name;
    ++saved;
    const auto updates = World.Requests("action", "update");
    ASSERT_EQ(updates.size(), static_cast<size_t>(saved)) << c.Name;
    EXPECT_EQ(updates.back().at("ID"), "3") << c.Name;
  }
  EXPECT_EQ(StoredRow("13"), untouched) << "another status was overwritten";
  // Five cases each load the row anew and save it once: the version goes from 1 to 6 and the name
  // gains five exclamation marks.
  EXPECT_EQ(StoredRow("3"), "row\t3\t6\tИсполнен!!!!!");
}

TEST_F(ExtStatusTest, SavingAnExistingStatusNamesItWhateverItsNumberFieldShows) {
  const std::string untouched = StoredRow("13");
  TComPtr<IClientObject> editor = Editor("ID=3");
  ASSERT_EQ(editor->Show(), S_OK);
  auto& form = FormOf<TStdDocumentForm>(editor.Get());
  // The number is set from code here, not as user input. Whatever the field then holds, the update
  // must still name status 3, so the field can't be the source of the number for an existing
  // status.
  dynamic_cast<TKsNumEdit*>(form.FindControl("NumberEdit"))->SetAsInt64(13);
  dynamic_cast<TEdit*>(form.FindControl("NameEdit"))->UserSetText("Исполнен банком");
  ASSERT_TRUE(form.OKAction.Execute());
  const auto updates = World.Requests("action", "update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].at("ID"), "3");
  EXPECT_EQ(StoredRow("13"), untouched);
}

TEST_F(ExtStatusTest, ANewStatusTakesTheNumberTypedIntoItsField) {
  for (TFinish how : {TFinish::Click, TFinish::Enter}) {
    // Both turns save to the same server, so each needs its own number; a second 21 would be
    // refused as a duplicate.
    const std::string id = how == TFinish::Click ? "21" : "22";
    TComPtr<IClientObject> editor = Editor("");
    ASSERT_EQ(editor->Show(), S_OK);
    auto& form = FormOf<TStdDocumentForm>(editor.Get());
    QWidget* window = FormWidget(form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* number = window->findChild<QLineEdit*>("NumberEdit");
    auto* name = window->findChild<QLineEdit*>("NameEdit");
    ASSERT_TRUE(number->hasFocus()) << "a new status starts at its number";
    QTest::mouseClick(name, Qt::LeftButton);
    QTest::keyClicks(name, "Paused");
    QTest::mouseClick(number, Qt::LeftButton);
    // A click may put the cursor anywhere in the text. End makes the digits follow whatever the
    // field already shows.
    QTest::keyClick(number, Qt::Key_End);
    QTest::keyClicks(number, QString::fromStdString(id));
    // Enter saves while the focus is still in the number field, so the typed digits must count
    // without the user leaving it first.
    Finish(*window, *number, how);
    EXPECT_FALSE(form.Visible()) << id;
    EXPECT_EQ(StoredRow(id), "row\t" + id + "\t1\tPaused");
  }
  // Zero is what the number reads as when its text isn't a number, so a row 0 would mean that the
  // typed digits were lost.
  EXPECT_EQ(StoredRow("0"), "") << "a status was saved without its number";
}

}  // namespace
