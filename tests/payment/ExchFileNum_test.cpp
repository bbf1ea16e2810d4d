// The numbering of exported files: the administrators' list of counters by
// export date, its editor of the next file number and the request that sets
// a counter, against the reference application server, windows offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include "outside/clientfw/Services.h"
#include "outside/clientfw/StdDocumentForm.h"
#include "outside/clientfw/StdListForm.h"
#include "support/Sandbox.h"
#include "tests/payment/PaymentWorld.h"

using namespace platform;
using namespace payment_tests;
using deskhost::IClientObject;
using testing_support::TLoggedRequest;

namespace {

class ExchFileNumTest : public ::testing::Test {
 protected:
  // Opens and shows the list, then returns its form, which lives only as long as Module holds the
  // object. Failures throw because gtest's ASSERT macros work only in functions that return void.
  TStdListForm& OpenList() {
    Module = World.Kernel->OpenObject("Payment.ExchFileNumModule", "FileNums", "");
    if (Failed(Module->Show())) throw std::runtime_error("the list did not show");
    return FormOf<TStdListForm>(Module.Get());
  }

  // Moves the list to the counter of the date and type.
  static void Select(TStdListForm& AList, const std::string& ADate, const std::string& AType) {
    // Leaves the list on the matching record, which is what the edit action then works on. AType
    // is the stored value, such as "1", not the short name shown in the grid.
    for (size_t i = 0; i < AList.cds.RecordCount(); ++i) {
      AList.cds.SetRecNo(static_cast<int>(i));
      if (AList.cds.FieldByName("FILE_DATE").AsString() == ADate &&
          AList.cds.FieldByName("NUMTYPE").AsString() == AType)
        return;
    }
    throw std::runtime_error("no counter " + ADate + " " + AType);
  }

  // Gives a copy of the matching requests logged so far, so a test has to call it again after each
  // step it wants to observe.
  std::vector<TLoggedRequest> SetRequests() const {
    return World.Requests("action", "set_new_file_num");
  }
  std::vector<TLoggedRequest> Fetches() const {
    return World.Requests("providerName", "EXCHFILENUM");
  }

  TPaymentWorld World;
  // Declared after World and so released before it: the module must go while its kernel still
  // exists.
  TComPtr<IClientObject> Module;
};

// The editor the list opens is a document of the kernel: a kernel that keeps
// what it made lets the tests reach the editor's window.
class TKeepingKernel : public TLocalKernel {
 public:
  HRESULT CreateEditor(BSTR AEditorName, IUnknown* AEditorObject, BSTR AInstanceName, BSTR AParams,
                       IClientObject** AEditor) override {
    const HRESULT result =
        TLocalKernel::CreateEditor(AEditorName, AEditorObject, AInstanceName, AParams, AEditor);
    // Only a successful call has an editor to keep. The three lists grow together, so the last
    // entry of each belongs to the same editor.
    if (Succeeded(result)) {
      Made.emplace_back(*AEditor);
      Params.push_back(BstrToUtf8(AParams));
      Names.push_back(BstrToUtf8(AInstanceName));
    }
    return result;
  }
  std::vector<TComPtr<IClientObject>> Made;
  std::vector<std::string> Params, Names;
};

class ExchFileNumEditTest : public ExchFileNumTest {
 protected:
  // Replaces the world's kernel before a test opens the list, since the module goes on using the
  // kernel that opened it.
  ExchFileNumEditTest() {
    Kernel = TComPtr<TKeepingKernel>::Attach(new TKeepingKernel());
    World.Kernel = TComPtr<TLocalKernel>(Kernel.Get());
  }
  // The kernel keeps the editors and they hold the kernel, a circle that reference counting cannot
  // end by itself. It is broken here, before the base class releases the module and the world.
  ~ExchFileNumEditTest() override {
    Kernel->Made.clear();  // the editors hold the kernel
    Kernel.Reset();
  }

  // Opens the editor of the counter from the list.
  TStdDocumentForm& Edit(TStdListForm& AList, const std::string& ADate, const std::string& AType) {
    Select(AList, ADate, AType);
    if (!AList.EditAction.Execute()) throw std::runtime_error("the editor did not open");
    // The edit action creates the editor through the kernel before Execute returns, so the last
    // one kept is the one just opened.
    return FormOf<TStdDocumentForm>(Kernel->Made.back().Get());
  }

  TComPtr<TKeepingKernel> Kernel;
};

TEST_F(ExchFileNumTest, AUserWithoutAdministratorRightsGetsTheMessageAndNoWindow) {
  World.Login("petrov");
  EXPECT_FALSE(SysDM().IsAdmin());
  try {
    World.Kernel->OpenObject("Payment.ExchFileNumModule", "FileNums", "");
    ADD_FAILURE() << "the module opened";
  } catch (const EClientError& E) {
    EXPECT_STREQ(E.what(), "Для доступа необходимы права администратора");
  }
  // The refusal has to come before a window is shown or a counter is read, not only before the
  // list is filled.
  for (QWidget* window : QApplication::topLevelWidgets()) EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(Fetches().empty()) << "the counters were read";
}

TEST_F(ExchFileNumTest, TheListShowsTypesAndNextNumbersThroughTheNumberingRules) {
  ASSERT_TRUE(SysDM().IsAdmin());
  TStdListForm& list = OpenList();
  EXPECT_EQ(list.Caption(), "Нумерация файлов выгруженных реестров");
  // Counters can be edited but not created or deleted here, so both actions must be hidden and
  // disabled; being only disabled would fail too.
  EXPECT_FALSE(list.NewAction.Visible() || list.NewAction.Enabled());
  EXPECT_FALSE(list.DeleteAction.Visible() || list.DeleteAction.Enabled());
  EXPECT_TRUE(list.act_RestoreFilter.Visible());
  EXPECT_TRUE(list.FilterPnlAction.Visible());
  EXPECT_TRUE(list.FilterPanel.Visible());

  auto* table = FormWidget(list)->findChild<QTableView*>("Grid");
  ASSERT_NE(table, nullptr);
  const QAbstractItemModel& model = *table->model();
  ASSERT_EQ(model.rowCount(), 4);
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Дата выгрузки");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Тип реестра");
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), "Номер следующего файла");
  EXPECT_EQ(table->columnWidth(2), 231);
  // Sorted by date and type; the type by its short name, the stored number
  // as the character of the next file.
  const char* expected[][3] = {{"01.03.2024", "ПП", "4"},
                               {"01.03.2024", "ЗКР", "1"},
                               {"01.03.2024", "ВН", "9"},
                               {"04.03.2024", "ПП", "D"}};
  // The grid shows the stored number plus one as a character, "1" to "9" and then letters from "A"
  // for 10. The first counter stores 3 and shows "4"; the last stores 12, so its next file is the
  // 13th and shows "D".
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 3; ++column)
      EXPECT_EQ(model.index(row, column).data().toString().toStdString(), expected[row][column])
          << row << "," << column;
  // Checks the window's own actions as well, since the flags tested above belong to the form and
  // have to reach the Qt side.
  for (QAction* action : FormWidget(list)->findChildren<QAction*>())
    if (action->text() == "Создать" || action->text() == "Удалить") {
      EXPECT_FALSE(action->isVisible() || action->isEnabled()) << action->text().toStdString();
    }
}

TEST_F(ExchFileNumTest, TheDateFilterSelectsAndRestoringClearsTheDateBeforeFetching) {
  TStdListForm& list = OpenList();
  auto* date = dynamic_cast<TNDateEdit*>(list.FindControl("edt_flrFileDate"));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->MaxLength(), 10);
  date->UserSetText("04.03.2024");
  EXPECT_EQ(list.cds.RecordCount(), 1u);
  // The date is typed as day.month.year but sent as year-month-day.
  EXPECT_EQ(Fetches().back().at("paramNames"), "FILE_DATE");
  EXPECT_EQ(Fetches().back().at("paramValues"), "2024-03-04");

  const size_t before = Fetches().size();
  ASSERT_TRUE(list.act_RestoreFilter.Execute());
  // A date value of 0 stands for an empty filter, together with the empty text.
  EXPECT_EQ(date->Date(), 0);
  EXPECT_EQ(date->Text(), "");
  ASSERT_EQ(Fetches().size(), before + 1) << "one fetch, already without the date";
  // A fetch without filters names its parameters "emptyArray"; finding FILE_DATE here would mean
  // that the old date was still sent.
  EXPECT_EQ(Fetches().back().at("paramNames"), "emptyArray");
  EXPECT_EQ(list.cds.RecordCount(), 4u);
}

TEST_F(ExchFileNumEditTest, EnterInTheDateFilterFetchesThatDateAndOpensNoEditor) {
  TStdListForm& list = OpenList();
  QWidget* window = FormWidget(list);
  // The test sends real mouse and key events, so the window must be active before focus can move
  // to the filter.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  auto* date = window->findChild<QLineEdit*>("edt_flrFileDate");
  ASSERT_NE(date, nullptr);
  QTest::mouseClick(date, Qt::LeftButton);
  QTest::keyClicks(date, "04.03.2024");
  QTest::keyClick(date, Qt::Key_Return);
  EXPECT_TRUE(Kernel->Made.empty()) << "Enter in the filter opened an editor";
  EXPECT_EQ(list.cds.RecordCount(), 1u);
  EXPECT_EQ(Fetches().back().at("paramValues"), "2024-03-04");

  // In the grid Enter opens the current counter.
  auto* table = window->findChild<QTableView*>("Grid");
  // Clicks on a table go to its viewport, and visualRect gives the cell's place in viewport
  // coordinates. Row 0 is the 04.03.2024 counter, because the filter is still in force.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(table->model()->index(0, 0)).center());
  QTest::keyClick(table, Qt::Key_Return);
  ASSERT_EQ(Kernel->Names.size(), 1u);
  // The instance name is made of a fixed prefix, the date and the stored type; the list later uses
  // it to recognise its own editors.
  EXPECT_EQ(Kernel->Names.back(), "FileNumEdit_04.03.2024_1");
}

TEST_F(ExchFileNumEditTest, AcceptingAValidCharacterSetsTheCounterOnceAndShowsIt) {
  TStdListForm& list = OpenList();
  TStdDocumentForm& editor = Edit(list, "01.03.2024", "1");
  EXPECT_EQ(Kernel->Names.back(), "FileNumEdit_01.03.2024_1");
  // The parameters carry the stored number 3, while the editor shows the next one, "4".
  EXPECT_EQ(Kernel->Params.back(), "FILE_DATE=01.03.2024,NUMTYPE=1,FILE_NUM=3");
  EXPECT_EQ(editor.Caption(), "Нумерация выгружаемых файлов");
  EXPECT_EQ(dynamic_cast<TLabel*>(editor.FindControl("lblRegisterType"))->Caption(),
            "Тип реестра : \r\nРеестр платежных поручений");
  EXPECT_EQ(dynamic_cast<TLabel*>(editor.FindControl("lblFileDate"))->Caption(),
            "Дата выгрузки : 01.03.2024");
  auto* next = dynamic_cast<TEdit*>(editor.FindControl("edtNextNum"));
  EXPECT_EQ(next->Text(), "4");
  EXPECT_EQ(next->MaxLength(), 1);
  EXPECT_EQ(FormWidget(editor)->findChild<QLineEdit*>("edtNextNum")->text(), "4");

  const size_t fetches = Fetches().size();
  // A lower-case letter is accepted and counts as its capital. "B" is number 11, and the request
  // carries the last used number, one less, so 10 is stored and shown as "B" again.
  next->UserSetText("b");
  ASSERT_TRUE(editor.OKAction.Execute()) << World.Messages->Errors.back();
  EXPECT_FALSE(editor.Visible());
  const std::vector<TLoggedRequest> sets = SetRequests();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].at("FILE_DATE"), "2024-03-01");
  EXPECT_EQ(sets[0].at("NUMTYPE"), "1");
  EXPECT_EQ(sets[0].at("FILE_NUM"), std::to_string(GetFileDBNum("B", 1) - 1));
  EXPECT_EQ(Fetches().size(), fetches + 1) << "the list is fetched again";
  // The list was fetched anew, so the counter is looked up again before its fields are read.
  Select(list, "01.03.2024", "1");
  EXPECT_EQ(list.cds.FieldByName("FILE_NUM").AsInteger(), 10);
  EXPECT_EQ(list.cds.FieldByName("FILE_NUM").DisplayText(), "B");
  EXPECT_TRUE(World.Messages->Errors.empty());
}

TEST_F(ExchFileNumEditTest, ACharacterOutsideTheTypesNumberingSendsNothing) {
  TStdListForm& list = OpenList();
  // "A" would be valid for type 1 but lies outside type 4. The others are an empty text, a sign
  // and a letter outside the Latin alphabet; each must give the same message.
  for (const char* typed : {"A", "", "#", "Ж"}) {
    TStdDocumentForm& editor = Edit(list, "01.03.2024", "4");  // type 4: "1" to "9" only
    dynamic_cast<TEdit*>(editor.FindControl("edtNextNum"))->UserSetText(typed);
    EXPECT_FALSE(editor.OKAction.Execute()) << typed;
    EXPECT_TRUE(editor.Visible()) << typed;
    ASSERT_FALSE(World.Messages->Errors.empty());
    EXPECT_EQ(World.Messages->Errors.back(),
              "Введенное значение номера лежит за пределами диапазона");
    // A refused value leaves the editor open, so it is closed by hand before the next round opens
    // another.
    editor.Close();
  }
  EXPECT_TRUE(SetRequests().empty());
}

// The editor is made directly through the kernel with valid parameters and linked to the list as
// its sink, so only the prefix "CounterEdit_" differs from a normal edit. OK then succeeds, but
// the list must neither send the counter nor fetch again.
TEST_F(ExchFileNumEditTest, AnEditorOfAnotherInstanceNameChangesNothing) {
  TStdListForm& list = OpenList();
  TBstr name("EXCHFILENUM"), instance("CounterEdit_01.03.2024_1"),
      params("FILE_DATE=01.03.2024,NUMTYPE=1,FILE_NUM=3");
  TComPtr<IUnknown> editorObject;
  TComPtr<IClientObject> editor;
  ASSERT_EQ(Kernel->GetEditorObject(name.Get(), editorObject.Out()), S_OK);
  ASSERT_EQ(Kernel->CreateEditor(name.Get(), editorObject.Get(), instance.Get(), params.Get(),
                                 editor.Out()),
            S_OK);
  ASSERT_EQ(editor->Show(), S_OK);
  TComPtr<deskhost::INotifySink> sink = Module.Query<deskhost::INotifySink>();
  ASSERT_EQ(editor->AddNotifySink(sink.Get()), S_OK);
  // Counted after the editor is shown, so only what OK causes is measured.
  const size_t fetches = Fetches().size();
  auto& form = FormOf<TStdDocumentForm>(editor.Get());
  dynamic_cast<TEdit*>(form.FindControl("edtNextNum"))->UserSetText("7");
  ASSERT_TRUE(form.OKAction.Execute());
  EXPECT_TRUE(SetRequests().empty());
  EXPECT_EQ(Fetches().size(), fetches);
  (void)list;
}

TEST_F(ExchFileNumEditTest, AModalEditorEndsWithOkAndSendsItsCounter) {
  TStdListForm& list = OpenList();
  Select(list, "04.03.2024", "1");
  list.SetEditParams("");
  TBstr name("EXCHFILENUM"), instance("FileNumEdit_04.03.2024_1"),
      params("FILE_DATE=04.03.2024,NUMTYPE=1,FILE_NUM=12");
  TComPtr<IUnknown> editorObject;
  TComPtr<IClientObject> editor;
  ASSERT_EQ(Kernel->GetEditorObject(name.Get(), editorObject.Out()), S_OK);
  ASSERT_EQ(Kernel->CreateEditor(name.Get(), editorObject.Get(), instance.Get(), params.Get(),
                                 editor.Out()),
            S_OK);
  TComPtr<deskhost::INotifySink> sink = Module.Query<deskhost::INotifySink>();
  // The link is made by hand because the editor was not opened by the list's own action; without
  // it the list would not learn that OK was pressed.
  ASSERT_EQ(editor->AddNotifySink(sink.Get()), S_OK);
  auto& form = FormOf<TStdDocumentForm>(editor.Get());
  // Has to be arranged before ShowModal, which returns only once the editor is closed; the
  // callback types and confirms while the window is modal.
  WhenModal([&form] {
    dynamic_cast<TEdit*>(form.FindControl("edtNextNum"))->UserSetText("Z");
    form.OKAction.Execute();
  });
  // Starts at 0 so that the value for OK must come from the call.
  deskhost::CURRENCY result = 0;
  ASSERT_EQ(editor->ShowModal(&result), S_OK);
  EXPECT_EQ(result, deskhost::kCurrencyOne);
  ASSERT_EQ(SetRequests().size(), 1u);
  // "Z" is number 35, nine digits plus 26 letters, and one less is sent.
  EXPECT_EQ(SetRequests()[0].at("FILE_NUM"), "34");
  EXPECT_EQ(SetRequests()[0].at("FILE_DATE"), "2024-03-04");
}

}  // namespace
