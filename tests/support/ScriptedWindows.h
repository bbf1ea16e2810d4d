// The window factory of the tests: no screen, every window recorded. Dialogs
// and message boxes go to one scripted presenter, which answers from the
// queue a test fills (the safe answer when it is empty) and keeps what was
// shown; status and progress windows and clipboard texts are kept for the
// test to look at.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dialogs/Status_Helper.h"
#include "dialogs/WindowFactory.h"
#include "platform/Presenter.h"
#include "support/RecordingProgress.h"

namespace testing_support {

class TScriptedWindows : public TPresenterWindows {
 public:
  // Over a new scripted presenter, or over the one given (a test's own
  // subclass that answers differently).
  explicit TScriptedWindows(std::shared_ptr<platform::TScriptedPresenter> script =
                                std::make_shared<platform::TScriptedPresenter>())
      : TPresenterWindows(script), Script(*script), FScript(script) {}

  std::shared_ptr<IStatusForm> NewStatusForm(int flags) override {
    StatusForms.push_back(std::make_shared<TStatusFormModel>(flags));
    return StatusForms.back();
  }
  std::shared_ptr<IProgressWindow> NewProgressWindow() override {
    ProgressWindows.push_back(std::make_shared<TRecordingProgress>());
    return ProgressWindows.back();
  }
  void SetClipboardText(const std::string& text) override { Clipboard.push_back(text); }

  // Answers to queue, and what was shown.
  platform::TScriptedPresenter& Script;
  // The windows made, in order.
  std::vector<std::shared_ptr<TStatusFormModel>> StatusForms;
  std::vector<std::shared_ptr<TRecordingProgress>> ProgressWindows;
  // The texts put on the clipboard, in order.
  std::vector<std::string> Clipboard;

 private:
  std::shared_ptr<platform::TScriptedPresenter> FScript;
};

// A window factory registered until the guard ends; then the factory and the
// presenter that were in force before are back.
class TWindowsGuard {
 public:
  explicit TWindowsGuard(std::shared_ptr<IWindowFactory> windows)
      : FPresenter(platform::SetPresenter(nullptr)),
        FFactory(SetWindowFactory(std::move(windows))) {}
  TWindowsGuard(const TWindowsGuard&) = delete;
  TWindowsGuard& operator=(const TWindowsGuard&) = delete;
  ~TWindowsGuard() {
    SetWindowFactory(std::move(FFactory));
    platform::SetPresenter(std::move(FPresenter));
  }

 private:
  std::shared_ptr<platform::IPresenter> FPresenter;
  std::shared_ptr<IWindowFactory> FFactory;
};

// Scripted windows registered for the scope: windows->Script.QueueAnswer(...).
class TScriptedWindowsGuard {
 public:
  // Over a new scripted presenter, or over the one given.
  explicit TScriptedWindowsGuard(std::shared_ptr<platform::TScriptedPresenter> script =
                                     std::make_shared<platform::TScriptedPresenter>())
      : Windows(std::make_shared<TScriptedWindows>(std::move(script))), FGuard(Windows) {}
  TScriptedWindows* operator->() const { return Windows.get(); }

  std::shared_ptr<TScriptedWindows> Windows;

 private:
  TWindowsGuard FGuard;
};

}  // namespace testing_support
