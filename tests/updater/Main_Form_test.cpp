// The settings window: what it decides, as tables without a screen, and the
// Qt window offscreen.
#include "updater/Main_Form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <fstream>

#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "session/NServerMain.h"
#include "support/QtApp.h"
#include "support/Sandbox.h"
#include "update/Updater_Params.h"
#include "updater/Main_Form_Window.h"
#include "updater/Main_Proc.Connect.h"
#include "wire/ClientIniParams.h"

namespace {

using testing_support::App;

// Checks the settings form at two levels: the first tests drive TMainForm directly as plain data,
// the later ones go through the widgets of TMainFormWindow with clicks and key events. A test
// writes the shared parameters first, because FormCreate reads them to choose the kind, fill the
// paths and build the component list; the window is then built on that prepared form. Results are
// read from three places: the form's own state, the messages recorded by the scripted presenter,
// and a second parameter object loaded afresh from storage. Parameters and recorded messages live
// for a whole test, so they carry over between the cases of a loop.
const char* const kAllOptional =
    R"(<RESOURCELIST><RESOURCE><RESOURCE NAME="INI" CAPTION="Конфигурация" REQUIRED="0">)"
    R"(<ITEM><ITEM PATH="*.INI"/></ITEM></RESOURCE><RESOURCE NAME="DOCS" CAPTION="Справка" )"
    R"(REQUIRED="0"><ITEM><ITEM PATH="*.CHM"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>)";

class MainForm : public ::testing::Test {
 protected:
  // Leaves every test the same globals. The program's parameter list is saved before it is
  // replaced, and the list and the identity are set before Init, so that the shared instance
  // starts from them and not from what an earlier test left.
  void SetUp() override {
    FSavedParams = ParamList();
    ParamList() = TParamList(std::vector<std::string>{});
    ClientIdentity = TClientIdentity();
    ClientIdentity.RegistryRoot = "\\Software\\NRV\\ClientUpdater\\3.2\\";
    TUpdaterParams::Init();
    FPresenter = std::make_shared<platform::TScriptedPresenter>();
    platform::SetPresenter(FPresenter);
  }
  // Puts back the globals that SetUp replaced. The members are destroyed only after this runs, so
  // the sandbox still exists while the shared instance is freed.
  void TearDown() override {
    platform::SetPresenter(nullptr);
    TUpdaterParams::Free();
    ClientIdentity = TClientIdentity();
    ParamList() = FSavedParams;
  }
  // Valid only between Init in SetUp and Free in TearDown. Changes made through it reach the next
  // form's FormCreate, not a form already created.
  TUpdaterParams& Params() { return TUpdaterParams::Instance(); }
  // The connect action of a form whose OK must not connect.
  static void NoConnect() { ADD_FAILURE() << "the form connected"; }
  // The stored settings as a new start of the program reads them.
  std::unique_ptr<TUpdaterParams> Reloaded() {
    // A separate object, not Instance(), so a value held only in memory by the shared instance
    // cannot pass for a stored one.
    auto params = std::make_unique<TUpdaterParams>();
    params->Load();
    return params;
  }
  // Declared first, so it is constructed before the session and destroyed after it.
  testing_support::TSandbox FSandbox;
  TNServer FSession;  // no transport, no open session
  TParamList FSavedParams;
  // Shared with the platform layer; the test keeps its own pointer to read Shown().
  std::shared_ptr<platform::TScriptedPresenter> FPresenter;
};

TEST_F(MainForm, AFormWithoutTheConnectActionIsRefused) {
  // The constructor itself throws, before FormCreate or OK is reached.
  EXPECT_THROW(TMainForm(FSession, nullptr), platform::Exception);
}

TEST_F(MainForm, TheEffectiveKindChecksOneRadioButton) {
  struct Case {
    int Stored;
    int Server;  // announced by the server; 0 for none
    // 0 means no button is checked. A stored 1, 2 or 4 wins over the server, so {1, 4} checks 1. A
    // stored 3 leaves the choice to the server: {3, 2} checks 2, while {3, 0} and {3, 3} check
    // nothing.
    int Checked;
  } cases[] = {{1, 0, 1}, {2, 0, 2}, {4, 0, 4}, {3, 0, 0}, {0, 0, 0},
               {3, 2, 2}, {3, 3, 0}, {1, 4, 1}, {3, 4, 4}};
  for (const Case& c : cases) {
    Params().SetStoredUpdateKind(c.Stored);
    // Written in every case because the parameters outlive the loop body; the server's kind is set
    // only when this flag is true.
    Params().isTakedServer = c.Server != 0;
    if (c.Server) Params().SetServerUpdateKind(c.Server);
    TMainForm form(FSession, NoConnect);
    form.FormCreate();
    EXPECT_EQ(form.CheckedKind(), c.Checked) << c.Stored << " " << c.Server;
    // The path belongs to kind 1 and the list of paths to kind 4; for 2 and for no kind both are
    // disabled.
    EXPECT_EQ(form.PathEnabled(), c.Checked == 1);
    EXPECT_EQ(form.ExPathesEnabled(), c.Checked == 4);
  }
}

TEST_F(MainForm, TheComponentListShowsAllButTheUpdaterWithRequiredOnesFixed) {
  Params().SetPath("//srv/share");
  Params().SetExPathes("/a;/b");
  TMainForm form(FSession, NoConnect);
  form.FormCreate();
  EXPECT_EQ(form.edtPath, "//srv/share");
  EXPECT_EQ(form.edtExPathes, "/a;/b");
  ASSERT_EQ(form.lstList.size(), 2u);
  EXPECT_EQ(form.lstList[0].Caption, "Конфигурация подключения");
  EXPECT_FALSE(form.lstList[0].Checked);
  EXPECT_TRUE(form.lstList[0].Enabled);
  EXPECT_EQ(form.lstList[1].Caption, "Клиентское приложение");
  EXPECT_TRUE(form.lstList[1].Checked);
  EXPECT_FALSE(form.lstList[1].Enabled);
  // The fixed line counts as checked although the user cannot change it.
  EXPECT_EQ(form.FCountChecked, 1);
  // A required line cannot be unchecked; an optional one counts both ways.
  form.lstListClickCheck(1);
  EXPECT_EQ(form.FCountChecked, 1);
  form.lstListClickCheck(0);
  EXPECT_EQ(form.FCountChecked, 2);
  form.lstListClickCheck(0);
  EXPECT_EQ(form.FCountChecked, 1);
  // An index past the two lines must change nothing.
  form.lstListClickCheck(7);
  EXPECT_EQ(form.FCountChecked, 1);
}

TEST_F(MainForm, AResourceListThatDoesNotParseIsShownAndLeavesTheListEmpty) {
  // Both elements are opened and never closed, so the parser fails.
  Params().ResData = "<RESOURCELIST><RESOURCE>";
  // Kind 2 needs no path, so a disabled OK below can come only from the empty list.
  Params().SetStoredUpdateKind(2);
  TMainForm form(FSession, NoConnect);
  form.FormCreate();
  EXPECT_TRUE(form.lstList.empty());
  EXPECT_FALSE(form.OkEnabled());
  ASSERT_EQ(FPresenter->Shown().size(), 1u);
  // Masked, because the flags may carry other bits beside the icon.
  EXPECT_EQ(FPresenter->Shown()[0].Flags & platform::MB_ICONERROR, platform::MB_ICONERROR);
  EXPECT_NE(FPresenter->Shown()[0].Text.find("Line: 1"), std::string::npos)
      << FPresenter->Shown()[0].Text;
}

TEST_F(MainForm, OkNeedsACheckedLineAndACompleteChoice) {
  struct Case {
    int Kind;
    std::string Path, ExPathes;
    bool ExtraChecked;  // the optional line checked as well
    bool AllOptional;   // a list without required resources
    // Two conditions must hold together. Kind 1 needs Path, kind 4 needs ExPathes, kind 2 needs
    // neither, and kind 0 fails even with both filled in. Besides that, one line must be checked:
    // the default list has a required one, but with AllOptional kind 2 stays disabled until the
    // optional line is checked.
    bool Enabled;
  } cases[] = {{1, "", "", false, false, false},       {1, "/mnt/share", "", false, false, true},
               {2, "", "", false, false, true},        {4, "", "", false, false, false},
               {4, "", "/a;/b", false, false, true},   {0, "/mnt/share", "/a", false, false, false},
               {2, "", "", false, true, false},        {2, "", "", true, true, true},
               {1, "/mnt/share", "", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Kind) + " " + c.Path + " " + c.ExPathes);
    // Replaced before FormCreate, which builds the component lines from it.
    Params().ResData = c.AllOptional ? kAllOptional : DefaultResourceList();
    TMainForm form(FSession, NoConnect);
    form.FormCreate();
    form.CheckKind(c.Kind);
    form.edtPath = c.Path;
    form.edtExPathes = c.ExPathes;
    if (c.ExtraChecked) form.lstListClickCheck(0);
    EXPECT_EQ(form.OkEnabled(), c.Enabled);
  }
}

TEST_F(MainForm, OkStoresTheChoiceThenRunsTheUpdate) {
  struct Case {
    int Kind;
    std::string Path, ExPathes;
  } cases[] = {{1, "/nowhere/share", "/x"}, {4, "", "/nowhere/a;/nowhere/b"}, {0, "/p", ""}};
  // The last case has no kind chosen, which would leave OK disabled. The action is called
  // directly, and still stores kind 0 and the path before the run fails.
  for (const Case& c : cases) {
    TMainForm form(FSession, NoConnect);
    form.FormCreate();
    form.CheckKind(c.Kind);
    form.edtPath = c.Path;
    form.edtExPathes = c.ExPathes;
    // No share is reachable: the run fails, shows its error, the form stays.
    EXPECT_FALSE(form.OkActionExecute());
    EXPECT_FALSE(form.Running());
    auto stored = Reloaded();
    EXPECT_EQ(stored->_UpdateKind(), c.Kind);
    EXPECT_EQ(stored->Path(), c.Path);
    EXPECT_EQ(stored->ExPathes(), c.ExPathes);
    // Messages pile up over the cases, so the last one belongs to this run; the assertion keeps
    // back() off an empty list.
    ASSERT_FALSE(FPresenter->Shown().empty());
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(FPresenter->Shown().back().Text.rfind(
                  "Ошибка в процессе обновления. \n\rТекст ошибки: ", 0),
              0u)
        << FPresenter->Shown().back().Text;
  }
}

// OK with the server chosen and no session open connects with the program's
// own action; here its settings name a port where nothing listens.
TEST_F(MainForm, AServerThatCannotBeReachedIsShownAndTheFormStays) {
  const std::filesystem::path ini = FSandbox.Root / "Vsk2Clnt.ini";
  std::ofstream(ini) << "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:9/\n";
  ClientIdentity.IniFileName = ini.string();
  for (bool updateServer : {false, true}) {
    // Decides which server the error names: with text here it is the update server, with none the
    // application server. Both rounds lead to the same dead port, so only the heading differs.
    Params().ConnectionIni = updateServer ? "[HTTP]\nURL=http://127.0.0.1:9/\n" : "";
    // The program's real action in place of NoConnect, working on the fixture's session, which
    // both rounds share.
    TMainForm form(FSession, [this] { ConnectAndLoadParams(FSession); });
    form.FormCreate();
    form.CheckKind(2);
    EXPECT_FALSE(form.OkActionExecute());
    ASSERT_FALSE(FPresenter->Shown().empty());
    const std::string head = updateServer ? "Не удалось подключиться к серверу обновлений."
                                          : "Не удалось подключиться к серверу приложения. ";
    EXPECT_EQ(FPresenter->Shown().back().Text.rfind(
                  head + "\r\rНет соединения с сервером приложений.", 0),
              0u)
        << FPresenter->Shown().back().Text;
    EXPECT_FALSE(FSession.Active());
    EXPECT_EQ(Reloaded()->_UpdateKind(), 2) << "the choice is stored before connecting";
  }
  FSession.Done();
}

TEST_F(MainForm, TheWindowShowsTheFormAndPassesTheUsersActionsOn) {
  // Qt needs its application object before the first widget is constructed.
  App();
  // Kind 3 with no server kind checks no button, which gives the window its blank starting state.
  Params().SetStoredUpdateKind(3);
  Params().SetPath("");
  TMainForm form(FSession, NoConnect);
  form.FormCreate();
  // Declared after the form it works on, so it is destroyed before it.
  TMainFormWindow window(form);
  window.Show();
  EXPECT_EQ(window.windowTitle().toStdString(), "Обновление клиентской части");
  EXPECT_EQ(window.grpType->title().toStdString(), "Тип обновления");
  EXPECT_EQ(window.grpList->title().toStdString(), "Компоненты");
  EXPECT_EQ(window.btnOK->toolTip().toStdString(), "Принять изменения");
  EXPECT_TRUE(window.btnOK->isDefault());
  EXPECT_FALSE(window.cmbShare->isChecked() || window.cmbCORBA->isChecked() ||
               window.cmbExPathes->isChecked());
  EXPECT_FALSE(window.btnOK->isEnabled());
  EXPECT_FALSE(window.edtPath->isEnabled());
  ASSERT_EQ(window.lstList->count(), 2);
  EXPECT_FALSE(window.lstList->item(1)->flags() & Qt::ItemIsEnabled);

  window.cmbShare->click();
  EXPECT_EQ(form.CheckedKind(), 1);
  EXPECT_TRUE(window.edtPath->isEnabled());
  EXPECT_TRUE(window.lblPath->isEnabled());
  EXPECT_FALSE(window.btnOK->isEnabled()) << "a share needs its path";
  // The Cyrillic letters also check that the text survives the conversion from QString to the
  // form's std::string.
  window.edtPath->setText("/mnt/эталон");
  EXPECT_EQ(form.edtPath, "/mnt/эталон");
  EXPECT_TRUE(window.btnOK->isEnabled());

  // Each change of the box must reach the form exactly once: the count goes from 1 to 2 and back
  // to 1.
  window.lstList->item(0)->setCheckState(Qt::Checked);
  EXPECT_EQ(form.FCountChecked, 2);
  window.lstList->item(0)->setCheckState(Qt::Unchecked);
  EXPECT_EQ(form.FCountChecked, 1);

  // The path typed for kind 1 does not count for kind 4, whose own field is still empty, so OK is
  // disabled again.
  window.cmbExPathes->click();
  EXPECT_FALSE(window.edtPath->isEnabled());
  EXPECT_TRUE(window.edtExPathes->isEnabled());
  EXPECT_FALSE(window.btnOK->isEnabled());

  // Cancel stores nothing and closes the window.
  window.btnCancel->click();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(Reloaded()->_UpdateKind(), 3);
  EXPECT_EQ(Reloaded()->Path(), "");

  // Minimised, then asked to come to the front.
  window.Show();
  window.showMinimized();
  window.BringToFront();
  EXPECT_FALSE(window.isMinimized());
}

// The keyboard as the window system delivers it: to the widget with the
// focus, a shortcut override first, then the press and the release.
void PressKey(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}) {
  // QPointer turns null when its widget is destroyed, which the check before the release relies
  // on.
  QPointer<QWidget> target = QApplication::focusWidget();
  // ASSERT_TRUE leaves only this helper; the calling test goes on after the recorded failure.
  ASSERT_TRUE(target) << "no widget has the focus";
  QKeyEvent override(QEvent::ShortcutOverride, key, modifiers, text);
  QApplication::sendEvent(target, &override);
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  if (!target) return;
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

void TypeText(const QString& text) {
  // Qt's codes for Latin letters are those of the capitals, while the text keeps the case: "n" is
  // sent as key 0x4E with text "n". Focus is looked up again for each character.
  for (const QChar c : text) PressKey(c.toUpper().unicode(), QString(c));
}

QWidget* Named(TMainFormWindow& window, const std::string& name) {
  if (name == "edtPath") return window.edtPath;
  if (name == "edtExPathes") return window.edtExPathes;
  if (name == "cmbCORBA") return window.cmbCORBA;
  if (name == "cmbExPathes") return window.cmbExPathes;
  if (name == "lstList") return window.lstList;
  if (name == "cmbShare") return window.cmbShare;
  if (name == "btnOK") return window.btnOK;
  // Any name not listed above ends here, so another widget used in a table needs its own line.
  return window.btnCancel;
}

// Enter presses OK (the default button) and Escape Cancel wherever the focus
// is; a focused button takes Enter itself.
TEST_F(MainForm, EnterPressesOkAndEscapeCancelFromTheKeyboard) {
  App();
  struct Case {
    const char* Focus;
    int Key;
    bool PathTyped;        // OK is enabled only with a path
    const char* Expected;  // "ok": stored and the run tried; "cancel": closed; "none"
  } cases[] = {
      {"edtPath", Qt::Key_Return, true, "ok"},      {"edtPath", Qt::Key_Enter, true, "ok"},
      {"lstList", Qt::Key_Return, true, "ok"},      {"cmbShare", Qt::Key_Return, true, "ok"},
      {"btnOK", Qt::Key_Return, true, "ok"},        {"btnCancel", Qt::Key_Return, true, "cancel"},
      {"edtPath", Qt::Key_Escape, true, "cancel"},  {"lstList", Qt::Key_Escape, true, "cancel"},
      {"cmbShare", Qt::Key_Escape, true, "cancel"}, {"edtPath", Qt::Key_Return, false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Focus) + " " + std::to_string(c.Key) + " " + c.Expected);
    // Reset in every case, since an "ok" case stores its path and the next form would start with
    // it.
    Params().SetStoredUpdateKind(1);
    Params().SetPath("");
    TMainForm form(FSession, NoConnect);
    form.FormCreate();
    TMainFormWindow window(form);
    window.Show();
    // Only the active window's widgets can hold the keyboard focus, and PressKey depends on that
    // focus.
    QApplication::setActiveWindow(&window);
    // The path is typed here first, whatever widget the case then moves the focus to.
    window.edtPath->setFocus();
    if (c.PathTyped) TypeText("/nowhere/share");
    ASSERT_EQ(form.edtPath, c.PathTyped ? "/nowhere/share" : "");
    Named(window, c.Focus)->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), Named(window, c.Focus));
    // Taken before the key, as earlier cases have already left messages in the presenter.
    const size_t shownBefore = FPresenter->Shown().size();
    // Qt::Key_Enter is the keypad's key and so carries the keypad modifier; Qt::Key_Return is the
    // main one.
    PressKey(c.Key, c.Key == Qt::Key_Escape ? QString("\x1b") : QString("\r"),
             c.Key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    const std::string expected = c.Expected;
    // OK stores the choice and runs the update, which fails (no such share):
    // its error is shown and the window stays.
    EXPECT_EQ(Reloaded()->Path(), expected == "ok" ? "/nowhere/share" : "");
    EXPECT_EQ(FPresenter->Shown().size() > shownBefore, expected == "ok");
    EXPECT_EQ(window.isVisible(), expected != "cancel");
    window.close();
  }
}

// Tab and Shift+Tab enter the kinds at the checked one (or the path that
// follows it), so that Space there keeps the kind; with none checked, every
// kind takes the focus.
TEST_F(MainForm, TabEntersTheKindsAtTheCheckedOne) {
  App();
  struct Case {
    int Kind;
    const char* Forward;          // Tab from the last button (wrapping round)
    const char* Back;             // Shift+Tab from the list
    // Space on a button checks it, in a path field it only types a blank. So kind 4 stays 4 both
    // on cmbExPathes and in edtExPathes, while kind 3, with nothing checked, becomes 1 on
    // cmbShare.
    int AfterForward, AfterBack;  // the kind once Space is pressed there
  } cases[] = {
      {2, "cmbCORBA", "cmbCORBA", 2, 2},
      {4, "cmbExPathes", "edtExPathes", 4, 4},
      {1, "cmbShare", "edtPath", 1, 1},
      {3, "cmbShare", "cmbShare", 1, 1},
  };
  for (const Case& c : cases) {
    for (const bool back : {false, true}) {
      SCOPED_TRACE(std::to_string(c.Kind) + (back ? " Shift+Tab" : " Tab"));
      Params().SetStoredUpdateKind(c.Kind);
      TMainForm form(FSession, NoConnect);
      form.FormCreate();
      TMainFormWindow window(form);
      window.Show();
      QApplication::setActiveWindow(&window);
      (back ? static_cast<QWidget*>(window.lstList) : window.btnCancel)->setFocus();
      // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier still set.
      PressKey(back ? Qt::Key_Backtab : Qt::Key_Tab, {}, back ? Qt::ShiftModifier : Qt::NoModifier);
      const std::string expected = back ? c.Back : c.Forward;
      QWidget* focused = QApplication::focusWidget();
      EXPECT_EQ(focused, Named(window, expected)) << expected;
      PressKey(Qt::Key_Space, " ");
      EXPECT_EQ(form.CheckedKind(), back ? c.AfterBack : c.AfterForward);
      window.close();
    }
  }
}

// A fixed single border: the window keeps its size whatever is asked of it.
TEST_F(MainForm, TheWindowHasAFixedSize) {
  App();
  TMainForm form(FSession, NoConnect);
  form.FormCreate();
  TMainFormWindow window(form);
  window.Show();
  EXPECT_EQ(window.size(), QSize(507, 206));
  // Equal limits are what make Qt hold any resize, larger or smaller, to the one size.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  window.resize(800, 600);
  EXPECT_EQ(window.size(), QSize(507, 206));
  window.resize(300, 150);
  EXPECT_EQ(window.size(), QSize(507, 206));
}

}  // namespace
