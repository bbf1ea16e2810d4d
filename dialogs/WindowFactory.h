// The one seam through which the program reaches its windows: the presenter's
// message boxes and questions, and every window of the program's own (message
// dialog, server error dialog, status window, progress window) and the
// clipboard. The program registers one factory once: the Qt one
// (updater/QtWindows) when it has a display, else the console one; tests
// register a scripted one. Without a registration the console one serves.
//
// A new window adds one method here, its behaviour without a screen to
// TPresenterWindows and its Qt window to TQtWindows. A window whose decisions
// live in a higher folder (the settings window of the program) names its type
// here by a forward declaration, so no include leads upwards.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Presenter.h"

class IProgressWindow;
class IStatusForm;
class TMsgDlg;
class TNErrorDlg;

class IWindowFactory : public platform::IPresenter {
 public:
  // Runs the prepared message dialog (TMsgDlg::Init done) modally; its result
  // (the button table's numbers, 2 when closed otherwise).
  virtual int ShowMsgDlg(const TMsgDlg& dlg) = 0;
  // Runs the filled server error dialog modally: 6 ("Да"), 14 ("Да для всех")
  // or 2 ("Нет", "OK", closed).
  virtual int ShowNErrorDlg(const TNErrorDlg& dlg) = 0;
  // A new hidden status window for the flags (kStatusCancelButton,
  // kStatusHideButton). UI thread only.
  virtual std::shared_ptr<IStatusForm> NewStatusForm(int flags) = 0;
  // A new hidden progress window. UI thread only.
  virtual std::shared_ptr<IProgressWindow> NewProgressWindow() = 0;
  // Puts the text on the clipboard (see NClipboard for the formats).
  virtual void SetClipboardText(const std::string& text) = 0;
};

// The factory in force: the registered one, or the console one.
IWindowFactory& WindowFactory();
// Registers the factory for the whole process and makes it the presenter in
// force too (platform::Presenter), so message boxes of the lower folders
// reach it as well. Null puts the console ones back. Returns the factory
// registered before (null when none was).
std::shared_ptr<IWindowFactory> SetWindowFactory(std::shared_ptr<IWindowFactory> factory);

// Windows without a screen, told to a presenter: each dialog is a modal
// showing of its kind ("TMsgDlg", "TNErrorDlg", "TStatusForm") and its text
// that the presenter answers; status windows keep their values; progress
// windows report each new status on standard error once shown, and once a
// transfer's figures come, only the lines worth keeping (TDetailKind: the
// line that ends each file, and the figures of a long transfer every few
// seconds after their status); the clipboard text is dropped (there is no
// clipboard without a display).
class TPresenterWindows : public IWindowFactory {
 public:
  // Over that presenter (not null).
  explicit TPresenterWindows(std::shared_ptr<platform::IPresenter> presenter);
  // The presenter it passes questions to.
  platform::IPresenter& Presenter() const { return *FPresenter; }

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value,
                bool secret) override;
  int ShowModal(const std::string& kind, const std::string& text,
                const std::function<int()>& showQt, int safeAnswer) override;
  int ShowMsgDlg(const TMsgDlg& dlg) override;
  int ShowNErrorDlg(const TNErrorDlg& dlg) override;
  std::shared_ptr<IStatusForm> NewStatusForm(int flags) override;
  std::shared_ptr<IProgressWindow> NewProgressWindow() override;
  void SetClipboardText(const std::string& text) override;

 private:
  std::shared_ptr<platform::IPresenter> FPresenter;
};

// The windows of a run without a display: the console presenter (messages to
// standard error and to the log sink, the safe answer to every question,
// nothing blocks) under the windows above.
class TConsoleWindows : public TPresenterWindows {
 public:
  explicit TConsoleWindows(std::function<void(const std::string&)> log = nullptr);
};
