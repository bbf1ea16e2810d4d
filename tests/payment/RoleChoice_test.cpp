// The role choice processor: the organisation role reference opened modally
// for several records, and the "PARAMS" fragment it returns.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include "outside/clientfw/StdListForm.h"
#include "support/Sandbox.h"
#include "tests/payment/PaymentWorld.h"

using namespace platform;
using namespace payment_tests;
using deskhost::IClientObject;

namespace {

// A kernel that records the references it opens.
class TRecordingKernel : public TLocalKernel {
 public:
  // Notes the call before forwarding it, so an opening that fails is recorded too. An entry joins
  // name, instance name, parameters and the presence of a parent with bars.
  HRESULT OpenReference(BSTR AName, IClientObject* AParent, BSTR AInstanceName, BSTR AParams,
                        IClientObject** AReference) override {
    Calls.push_back(BstrToUtf8(AName) + "|" + BstrToUtf8(AInstanceName) + "|" +
                    BstrToUtf8(AParams) + "|" + (AParent ? "parent" : "no parent"));
    const HRESULT result =
        TLocalKernel::OpenReference(AName, AParent, AInstanceName, AParams, AReference);
    // AReference holds a usable object only on success, so after a failure Opened keeps its
    // earlier value. It is set before the window goes modal, which lets a modal handler reach the
    // form through it.
    if (Succeeded(result)) Opened = TClientObject::FromInterface(*AReference);
    return result;
  }
  std::vector<std::string> Calls;
  TClientObject* Opened = nullptr;  // valid while the reference's window is up
};

class RoleChoiceTest : public ::testing::Test {
 protected:
  // The recording kernel must be in World before OpenObject runs, so that the processor is made
  // through it. Kernel and World.Kernel refer to the same object; the typed one gives the tests
  // access to Calls and Opened.
  RoleChoiceTest() {
    Kernel = TComPtr<TRecordingKernel>::Attach(new TRecordingKernel());
    World.Kernel = TComPtr<TLocalKernel>(Kernel.Get());
    Processor = World.Kernel->OpenObject("Payment.RoleChoiceObject", "RoleChoice", "")
                    .Query<deskhost::IProcessor>();
  }
  // The processor goes first, then this fixture's reference to the kernel, and World last, as it
  // is declared before both.
  ~RoleChoiceTest() override {
    Processor.Reset();
    Kernel.Reset();
  }

  // Runs Process; the result text and the Boolean.
  HRESULT Process(std::string& AText, bool& AOK) {
    // Only the first argument carries a value, the integer 7. The flag starts as VARIANT_TRUE, so
    // a false AOK proves that the call wrote it, whatever the test's own variables held before.
    TVariantHolder a, b, c;
    a.Get().vt = VT_I4;
    a.Get().lVal = 7;
    TBstr result;
    VARIANT_BOOL ok = VARIANT_TRUE;
    const HRESULT hr = Processor->Process(&a, &b, &c, result.Out(), &ok);
    AText = result.Utf8();
    AOK = ok != VARIANT_FALSE;
    return hr;
  }

  // The table and buttons of the modal reference window.
  static QPushButton* Button(const QString& AText) {
    for (QPushButton* button : QApplication::activeModalWidget()->findChildren<QPushButton*>())
      if (button->text() == AText) return button;
    return nullptr;
  }

  TPaymentWorld World;
  TComPtr<TRecordingKernel> Kernel;
  TComPtr<deskhost::IProcessor> Processor;
};

TEST_F(RoleChoiceTest, ConfirmingGivesThePARAMSFragmentOfTheChosenRoles) {
  ASSERT_TRUE(Processor);
  // The handler is set up before Process because that call does not return until the modal window
  // is closed, here by the click.
  WhenModal([] {
    auto* table = QApplication::activeModalWidget()->findChild<QTableView*>("Grid");
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(QApplication::activeModalWidget()->windowTitle(), "Роли организаций");
    EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal).toString(), "Наименование роли");
    // Select without Clear adds to the selection, so the second call keeps the first row. Rows 0
    // and 2 are chosen and row 1 is left out, which gives roles 1 and 3.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Button("Выбрать")->click();
  });
  std::string text;
  bool ok = false;
  ASSERT_EQ(Process(text, ok), S_OK);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "<PARAMS roles=\"1,3\"/>");
  ASSERT_EQ(Kernel->Calls.size(), 1u);
  EXPECT_EQ(Kernel->Calls[0], "ORGROLE|ORGROLECHOICE|MULTISELECT=1|parent");
}

TEST_F(RoleChoiceTest, ConfirmingOneRoleGivesItAlone) {
  WhenModal([this] {
    // Works on the form directly and not through its widgets. Casting to a reference throws
    // std::bad_cast if the reference opened another kind of form.
    auto& list = dynamic_cast<TStdListForm&>(*Kernel->Opened->Form());
    EXPECT_TRUE(list.MultiSelect());
    // Record numbers count from zero, so 1 is the second record, role 2. No row is selected
    // explicitly: the current record alone is the choice.
    list.cds.SetRecNo(1);
    list.OKAction.Execute();
  });
  std::string text;
  bool ok = false;
  ASSERT_EQ(Process(text, ok), S_OK);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "<PARAMS roles=\"2\"/>");
}

TEST_F(RoleChoiceTest, CancellingGivesAnEmptyTextAndFalse) {
  WhenModal([] { Button("Отмена")->click(); });
  std::string text = "x";
  bool ok = true;
  ASSERT_EQ(Process(text, ok), S_OK);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "");

  // Closing the window without a button must count as cancelling, with S_OK and no error message.
  WhenModal([] { QApplication::activeModalWidget()->close(); });
  ASSERT_EQ(Process(text, ok), S_OK);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(World.Messages->Errors.empty());
}

TEST_F(RoleChoiceTest, AFailureComesBackAsTheCallsErrorWithAnEmptyText) {
  // With the reference's data gone the opening fails, so no modal handler is set up.
  std::filesystem::remove(World.Sandbox.Root / "server/data/ORGROLE.txt");
  std::string text = "x";
  bool ok = true;
  EXPECT_EQ(Process(text, ok), E_FAIL);
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ok);
  // The text is fetched from the processor itself, as a COM caller would do after a failed call,
  // and must name the reference that could not be opened.
  EXPECT_NE(ComErrorDescription(Processor.Get()).find("ORGROLE"), std::string::npos);
}

}  // namespace
