// The progress window that the hand-over's waiting step and the update engines
// share: the process-wide state and the interface every progress window offers.
#pragma once

#include <memory>
#include <string>

// A small progress window: caption, one status line and a progress bar. New
// ones come from the window factory (dialogs/WindowFactory.h): TProgForm with
// a real window, or a console stand-in.
class IProgressWindow {
 public:
  virtual ~IProgressWindow() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // Puts the text into the status line without advancing the bar.
  virtual void SetStatusText(const std::string& text) = 0;
  // Advances the bar by one step, puts the text into the status line and
  // lets the application process its pending window messages.
  virtual void SetStatus(const std::string& text) = 0;
  // Puts the figures of a running transfer (TransferProgress.h) on a second
  // line below the status. AFileDone marks the line that ends a file: a
  // window without a screen prints only those, one line per file.
  virtual void SetDetail(const std::string& text, bool AFileDone) = 0;
  // The bar's range is 0..max (100 unless set).
  virtual void SetMax(int max) = 0;
  virtual int Position() const = 0;
  virtual void Show() = 0;
};

// Whether the engines may show their progress window; false at load.
extern bool ProgressWindowEnabled;
// The progress window an engine is showing now; empty when none.
extern std::shared_ptr<IProgressWindow> ProgressWindow;
