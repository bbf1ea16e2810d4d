// The framework's windows on the screen (Qt, offscreen): what the user's keys,
// clicks and clipboard do to the fields of a window.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "outside/clientfw/ClientObject.h"
#include "outside/clientfw/FormView_Qt.h"
#include "outside/clientfw/FwHost.h"
#include "outside/clientfw/StdForm.h"
#include "support/QtApp.h"

namespace {

// A window of three fields: a read-only text and number, and a text the user
// may change; each counts its change procedure's runs.
class FwViewsTest : public ::testing::Test {
 protected:
  // The references are bound in declaration order, so Form has to stay declared before the three
  // fields it creates.
  FwViewsTest()
      : Text(Form.Add<TEdit>("Text")),
        Number(Form.Add<TKsNumEdit>("Number")),
        Other(Form.Add<TEdit>("Other")) {
    // Qt needs its application object before any widget exists, so this comes ahead of the Qt view
    // factory.
    testing_support::App();
    InstallQtClientFramework();
    Text.SetText("abc");
    Text.SetReadOnly(true);
    Number.SetAsInt64(3);
    Number.SetReadOnly(true);
    // Attached after the starting values are set, so that the setup itself is not counted.
    Text.OnChange = [this] { ++Changes; };
    Number.OnChange = [this] { ++Changes; };
  }
  ~FwViewsTest() override {
    // The window closes while its Qt views are still installed. The hooks are global and are
    // cleared afterwards, so that the next test starts without them.
    Form.Close(true);
    SetFormViewFactory(nullptr);
    SetFwMessages(nullptr);
    SetCallPoster(nullptr);
  }

  // Usable after Show and for names of existing fields: the found pointer is dereferenced
  // unchecked, and the widget is looked up by the control's name.
  QLineEdit& Line(const char* AName) { return *FormWidget(Form)->findChild<QLineEdit*>(AName); }

  TStdForm Form;
  TEdit& Text;
  TKsNumEdit& Number;
  TEdit& Other;
  int Changes = 0;
};

// Six ways of changing a field are each tried on both read-only fields, twelve passes in all.
// Every pass starts from "abc" and 3 and must end there, in the controls as well as in their
// widgets.
TEST_F(FwViewsTest, AReadOnlyFieldRefusesEveryChangeTheUserTries) {
  struct Case {
    const char* Name;
    std::function<void(QLineEdit&, TControl&)> Change;
  } cases[] = {
      {"typing", [](QLineEdit& ALine, TControl&) { QTest::keyClicks(&ALine, "13"); }},
      {"typing over all",
       [](QLineEdit& ALine, TControl&) {
         // Selecting all first matters: a replacement of the selection is a different edit from an
         // insertion at the cursor.
         QTest::keyClick(&ALine, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClicks(&ALine, "13");
       }},
      {"erasing",
       [](QLineEdit& ALine, TControl&) {
         // Backspace is pressed at the end and Delete at the start, so each key has a character it
         // could remove; at the opposite ends both would do nothing even in an editable field.
         QTest::keyClick(&ALine, Qt::Key_End);
         QTest::keyClick(&ALine, Qt::Key_Backspace);
         QTest::keyClick(&ALine, Qt::Key_Home);
         QTest::keyClick(&ALine, Qt::Key_Delete);
       }},
      {"cutting",
       [](QLineEdit& ALine, TControl&) {
         QTest::keyClick(&ALine, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClick(&ALine, Qt::Key_X, Qt::ControlModifier);
       }},
      {"pasting",
       [](QLineEdit& ALine, TControl&) {
         // The clipboard is filled here, so the paste has text to insert whatever the cutting case
         // left behind.
         QGuiApplication::clipboard()->setText("13");
         QTest::keyClick(&ALine, Qt::Key_V, Qt::ControlModifier);
       }},
      {"the user's text",
       [](QLineEdit&, TControl& AControl) {
         // No key event is involved, so the refusal has to come from the control itself and not
         // from the line edit's own read-only state.
         if (auto* edit = dynamic_cast<TEdit*>(&AControl)) edit->UserSetText("13");
         if (auto* number = dynamic_cast<TKsNumEdit*>(&AControl)) number->UserSetText("13");
       }},
  };
  Form.Show();
  // Key and focus handling depend on an active window, so the test stops here if the window does
  // not become active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(FormWidget(Form)));
  for (const Case& c : cases) {
    for (TControl* control : {static_cast<TControl*>(&Text), static_cast<TControl*>(&Number)}) {
      Text.SetText("abc");
      Number.SetAsInt64(3);
      // Reset after the two values are set, as the program's own changes must not count against
      // the user's.
      Changes = 0;
      QLineEdit& line = Line(control->Name().c_str());
      QTest::mouseClick(&line, Qt::LeftButton);
      c.Change(line, *control);
      // Moving the focus away matters for a field that passes its text on when it is left: a
      // wrongly accepted edit would show up before the checks.
      QTest::mouseClick(&Line("Other"), Qt::LeftButton);  // the edit ends
      const std::string where = std::string(c.Name) + " in " + control->Name();
      // Both fields are checked whichever was edited, so a change that lands in the neighbour is
      // caught too.
      EXPECT_EQ(Text.Text(), "abc") << where;
      EXPECT_EQ(Number.AsInt64(), 3) << where;
      EXPECT_EQ(Line("Text").text(), "abc") << where;
      EXPECT_EQ(Line("Number").text(), "3") << where;
      EXPECT_EQ(Changes, 0) << where << " ran a change procedure";
    }
  }
  // The same keys change a field the user may change.
  QTest::keyClicks(&Line("Other"), "13");
  // Shows that the simulated keys really arrive; otherwise the refusals above would also pass if
  // no key reached a field.
  EXPECT_EQ(Other.Text(), "13");
  // The program still sets a read-only field.
  Number.SetAsInt64(13);
  // Read-only binds the user alone: the value set by the program has to reach the widget.
  EXPECT_EQ(Line("Number").text(), "13");
}

// The texts of a window's buttons, left to right.
std::vector<std::string> ButtonTexts(QWidget* AWindow) {
  // Sorting the pairs orders the buttons by x, whatever order Qt lists them in: "Нет" at 200 and
  // "Да" at 100 give "Да", "Нет". The positions are relative to the parent, so the buttons have to
  // share one.
  std::vector<std::pair<int, std::string>> found;
  for (QPushButton* button : AWindow->findChildren<QPushButton*>())
    if (button->isVisible()) found.emplace_back(button->x(), button->text().toStdString());
  std::sort(found.begin(), found.end());
  std::vector<std::string> texts;
  for (const auto& [x, text] : found) texts.push_back(text);
  return texts;
}

// The client's questions and its password prompt speak the user's language,
// and their keys do what the buttons say.
TEST(FwMessagesQt, QuestionsAndThePasswordPromptAnswerInRussian) {
  // This test has no fixture, so it installs the Qt hooks itself and clears them at the end.
  testing_support::App();
  InstallQtClientFramework();
  struct Case {
    const char* What;
    // Returns the answer and may fill the string; the plain questions leave it empty.
    std::function<bool(std::string&)> Ask;
    std::vector<std::string> Buttons;
    std::function<void(QWidget*)> Answer;  // what the person does
    bool Result;
    std::string Value;  // the password typed
  } cases[] = {
      {"a question, Enter",
       [](std::string&) { return FwMessages().Confirm("Закрыть сессию?"); },
       {"Да", "Нет"},
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); },
       true,
       ""},
      {"a question, Esc",
       [](std::string&) { return FwMessages().Confirm("Закрыть сессию?"); },
       {"Да", "Нет"},
       [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); },
       false,
       ""},
      {"the password, typed and Enter",
       [](std::string& v) { return AskPassword("ivanov", v); },
       {"OK", "Отмена"},
       [](QWidget* w) {
         // The text goes to the line edit itself, and Enter pressed there has to accept the dialog
         // without a click on OK.
         QTest::keyClicks(w->findChild<QLineEdit*>(), "ivanov123");
         QTest::keyClick(w->findChild<QLineEdit*>(), Qt::Key_Return);
       },
       true,
       "ivanov123"},
      {"the password, Отмена",
       [](std::string& v) { return AskPassword("ivanov", v); },
       {"OK", "Отмена"},
       [](QWidget* w) {
         // Returns right after the click, since the click is expected to close the dialog whose
         // buttons are being walked.
         for (QPushButton* b : w->findChildren<QPushButton*>())
           if (b->text() == "Отмена") return b->click();
         static_cast<QDialog*>(w)->reject();  // no such button: the test fails, never hangs
       },
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> buttons;
    // Set up before Ask, which does not return until the dialog is answered. The button texts are
    // read before the answer, while the buttons are still visible.
    testing_support::WhenModal<QDialog>([&](QDialog* window) {
      buttons = ButtonTexts(window);
      c.Answer(window);
    });
    std::string value;
    // Ask comes first among the checks, because buttons and value are filled while it runs.
    EXPECT_EQ(c.Ask(value), c.Result);
    EXPECT_EQ(buttons, c.Buttons);
    EXPECT_EQ(value, c.Value);
  }
  SetFormViewFactory(nullptr);
  SetFwMessages(nullptr);
  SetCallPoster(nullptr);
}

}  // namespace
