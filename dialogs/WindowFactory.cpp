#include "dialogs/WindowFactory.h"

#include <algorithm>
#include <cstdio>

#include "common/ProgressWindow.h"
#include "dialogs/Msg_Dlg.h"
#include "dialogs/NErrorDlg.h"
#include "dialogs/Status_Helper.h"
#include "platform/ThreadSafety.h"
#include "platform/UIThread.h"

namespace {

platform::TMutex factoryLock;
std::shared_ptr<IWindowFactory> registered GUARDED_BY(factoryLock);

// Without windows the progress goes to standard error, a line per new status
// once the window is shown (the status it was given before included). Once a
// transfer's figures come, the lines worth keeping are printed: the line that
// ends a file (which names it), and during a long transfer the figures every
// few seconds, after the status they belong to when that changed.
class TConsoleProgress : public IProgressWindow {
 public:
  void SetCaption(const std::string& caption) override { FCaption = caption; }
  void SetStatusText(const std::string& text) override {
    FText = text;
    if (!FTransfer) Report();
  }
  void SetDetail(const std::string& text, TDetailKind AKind) override {
    FTransfer = true;
    if (AKind == TDetailKind::Running || !FShown) return;
    if (AKind == TDetailKind::Periodic) Report();
    Print(text);
  }
  void SetStatus(const std::string& text) override {
    if (FPosition < FMax) ++FPosition;
    SetStatusText(text);
    platform::ProcessPendingMessages();
  }
  void SetMax(int max) override { FMax = max; }
  void SetPosition(int position) override { FPosition = std::clamp(position, 0, FMax); }
  int Position() const override { return FPosition; }
  void Show() override {
    FShown = true;
    if (!FTransfer) Report();
  }

 private:
  // Prints the status unless it was the last one printed.
  void Report() {
    if (!FShown || FText.empty() || FText == FReported) return;
    FReported = FText;
    Print(FText);
  }
  void Print(const std::string& text) {
    std::fprintf(stderr, "%s\n", platform::ConsoleText(FCaption + ": " + text).c_str());
    std::fflush(stderr);
  }
  std::string FCaption, FText, FReported;
  int FPosition = 0, FMax = 100;
  bool FShown = false, FTransfer = false;
};

}  // namespace

IWindowFactory& WindowFactory() {
  platform::TMutexLock guard(factoryLock);
  if (registered) return *registered;
  static auto* console = new TConsoleWindows;  // lives as long as the program
  return *console;
}

std::shared_ptr<IWindowFactory> SetWindowFactory(std::shared_ptr<IWindowFactory> factory) {
  std::shared_ptr<IWindowFactory> previous;
  {
    platform::TMutexLock guard(factoryLock);
    previous = std::move(registered);
    registered = factory;
  }
  platform::SetPresenter(std::move(factory));
  return previous;
}

TPresenterWindows::TPresenterWindows(std::shared_ptr<platform::IPresenter> presenter)
    : FPresenter(std::move(presenter)) {}

int TPresenterWindows::MessageBox(const std::string& text, const std::string& caption,
                                  unsigned flags) {
  return FPresenter->MessageBox(text, caption, flags);
}

bool TPresenterWindows::InputBox(const std::string& caption, const std::string& prompt,
                                 std::string& value, bool secret) {
  return FPresenter->InputBox(caption, prompt, value, secret);
}

int TPresenterWindows::ShowModal(const std::string& kind, const std::string& text,
                                 const std::function<int()>& showQt, int safeAnswer) {
  return FPresenter->ShowModal(kind, text, showQt, safeAnswer);
}

int TPresenterWindows::ShowMsgDlg(const TMsgDlg& dlg) {
  const int safe = dlg.SafeAnswer();
  return ShowModal(
      "TMsgDlg", dlg.CopyText(), [safe] { return safe; }, safe);
}

int TPresenterWindows::ShowNErrorDlg(const TNErrorDlg& dlg) {
  const int safe = TNErrorDlg::SafeAnswer();
  return ShowModal(
      "TNErrorDlg", dlg.CopyText(), [safe] { return safe; }, safe);
}

std::shared_ptr<IStatusForm> TPresenterWindows::NewStatusForm(int flags) {
  return std::make_shared<TStatusFormModel>(flags);
}

std::shared_ptr<IProgressWindow> TPresenterWindows::NewProgressWindow() {
  return std::make_shared<TConsoleProgress>();
}

void TPresenterWindows::SetClipboardText(const std::string&) {
  // No display, no clipboard: nobody could paste the text anywhere.
}

TConsoleWindows::TConsoleWindows(std::function<void(const std::string&)> log)
    : TPresenterWindows(std::make_shared<platform::TConsolePresenter>(std::move(log))) {}
