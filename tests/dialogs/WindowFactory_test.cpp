// The window seam: one registration reaches every window and the presenter.
#include "dialogs/WindowFactory.h"

#include <gtest/gtest.h>

#include "common/BootLog.h"
#include "common/ProgressWindow.h"
#include "dialogs/Msg_Dlg.h"
#include "dialogs/NErrorDlg.h"
#include "dialogs/Status_Helper.h"
#include "errors/NError.h"
#include "support/Guards.h"
#include "support/ScriptedWindows.h"

namespace {

using platform::IDOK;
using platform::MB_ICONWARNING;

// Without a registration nothing blocks: every question takes its safe answer.
TEST(WindowFactory, WithoutRegistrationTheConsoleServes) {
  // A null registration makes WindowFactory() fall back to a console factory, so callers still get
  // a usable reference.
  testing_support::TWindowsGuard none(nullptr);
  EXPECT_NE(dynamic_cast<TConsoleWindows*>(&WindowFactory()), nullptr);
  // The answer is mrCancel although only yes and no are offered, so callers must be ready for a
  // result outside their own button set.
  EXPECT_EQ(TMsgDlg::ShowDlg(mtConfirmation, nullptr, "Удалить?", "", {mbYes, mbNo}), mrCancel);
  EXPECT_EQ(TNErrorDlg::ShowDlg(ENError("Нет прав", 7), true), 2);
  auto status = WindowFactory().NewStatusForm(kStatusCancelButton);
  // ASSERT stops the case here, because the next line casts without a check and uses the pointer.
  ASSERT_NE(dynamic_cast<TStatusFormModel*>(status.get()), nullptr);
  EXPECT_EQ(static_cast<TStatusFormModel*>(status.get())->Flags(), kStatusCancelButton);
  EXPECT_EQ(status->ShowModal(), kStatusHidden);  // the job goes on in the background
  auto progress = WindowFactory().NewProgressWindow();
  progress->SetMax(2);
  // Each SetStatus moves the position on by one, up to the maximum: three calls against a maximum
  // of 2 end at 2.
  for (int i = 0; i < 3; ++i) progress->SetStatus("файл");
  EXPECT_EQ(progress->Position(), 2);
  WindowFactory().SetClipboardText("ничего");  // no clipboard: nothing happens
}

// One registration: the dialogs, the status window and the message boxes of
// the lower folders (ShowAppMessage) all reach the same factory.
TEST(WindowFactory, OneRegistrationReachesEveryWindowAndThePresenter) {
  // The title is a global, so the guard takes its old value before the next line overwrites it.
  testing_support::TRestore<std::string> title(ApplicationTitle);
  ApplicationTitle = "Обновление";
  auto windows = std::make_shared<testing_support::TScriptedWindows>();
  testing_support::TWindowsGuard guard(windows);
  // The registered object itself serves as the presenter. The cast yields its IPresenter part, so
  // that the addresses can be compared.
  EXPECT_EQ(&platform::Presenter(), static_cast<platform::IPresenter*>(windows.get()));
  // One queue serves all kinds of windows, so the answers must be queued in the order of the calls
  // below. The message box, coming fourth, finds none left and gets IDOK.
  windows->Script.QueueAnswer(mrYes);
  windows->Script.QueueAnswer(14);
  windows->Script.QueueAnswer(kStatusCancelled);
  EXPECT_EQ(TMsgDlg::ShowConfirmation(nullptr, "Удалить", {mbYes, mbNo}), mrYes);
  EXPECT_EQ(TNErrorDlg::ShowDlg(ENError("Лимит", 12), true), 14);
  EXPECT_EQ(WindowFactory().NewStatusForm(0)->ShowModal(), kStatusCancelled);
  EXPECT_EQ(ShowAppMessage("Внимание", MB_ICONWARNING), IDOK);
  auto shown = windows->Script.Shown();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].Kind, "TMsgDlg");
  EXPECT_EQ(shown[1].Kind, "TNErrorDlg");
  // The separator follows the message even though this error has no details.
  EXPECT_EQ(shown[1].Text, "Лимит\r\r");
  EXPECT_EQ(shown[2].Kind, "TStatusForm");
  EXPECT_EQ(shown[3].Kind, "MessageBox");
  EXPECT_EQ(shown[3].Caption, "Обновление");
  EXPECT_EQ(windows->StatusForms.size(), 1u);
}

TEST(WindowFactory, RegistrationHandsBackTheFactoryItReplaces) {
  // Clearing the registration first is what makes the first SetWindowFactory below return null.
  testing_support::TWindowsGuard guard(nullptr);
  auto first = std::make_shared<TConsoleWindows>();
  auto second = std::make_shared<TConsoleWindows>();
  EXPECT_EQ(SetWindowFactory(first), nullptr);
  EXPECT_EQ(SetWindowFactory(second), first);
  EXPECT_EQ(&WindowFactory(), second.get());
  EXPECT_EQ(SetWindowFactory(nullptr), second);
}

}  // namespace
