// The progress window that the hand-over's waiting step and the update engines
// share: the process-wide state and the interface every progress window offers.
#pragma once

#include <functional>
#include <memory>
#include <string>

// What a line of a transfer's figures is to a window without a screen,
// which prints only the lines worth keeping.
enum class TDetailKind {
  Running,   // the figures now, a few times a second: shown, never printed
  Periodic,  // the figures of a long transfer every few seconds: printed
             // after the status they belong to
  Final,     // the line that ends a file or tells a deletion: printed
};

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
  // line below the status and lets the window repaint.
  virtual void SetDetail(const std::string& text, TDetailKind AKind) = 0;
  // The bar's range is 0..max (100 unless set).
  virtual void SetMax(int max) = 0;
  // Puts the bar at the position (kept within its range) without touching
  // the status.
  virtual void SetPosition(int position) = 0;
  virtual int Position() const = 0;
  virtual void Show() = 0;
};

// Makes the progress window of an update run (shown by the run, released at
// its end); an empty one shows none.
using TProgressSink = std::function<std::shared_ptr<IProgressWindow>()>;

// Whether an update run of the program may show its progress window (the
// program's start turns it on once its windows are there); false at load.
extern bool ProgressWindowEnabled;
