// The hand-over with the main client: waiting for the process that started the
// updater to end, and starting the main client again afterwards; with them the
// progress window that the waiting step and the update engines share.
#pragma once

#include <functional>
#include <memory>
#include <string>

// A small progress window: caption, one status line and a progress bar.
// Implemented by TProgForm with a real window and by a console stand-in.
class IProgressWindow {
 public:
  virtual ~IProgressWindow() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  // Puts the text into the status line without advancing the bar.
  virtual void SetStatusText(const std::string& text) = 0;
  // Advances the bar by one step, puts the text into the status line and
  // lets the application process its pending window messages.
  virtual void SetStatus(const std::string& text) = 0;
  // The bar's range is 0..max (100 unless set).
  virtual void SetMax(int max) = 0;
  virtual int Position() const = 0;
  virtual void Show() = 0;
};

// Whether the engines may show their progress window; false at load.
extern bool ProgressWindowEnabled;
// The progress window an engine is showing now; empty when none.
extern std::shared_ptr<IProgressWindow> ProgressWindow;

// Makes a new, hidden progress window: a TProgForm when the program has
// windows (the UI registers its factory), otherwise one that reports status
// changes on standard error.
std::shared_ptr<IProgressWindow> NewProgressWindow();
void SetProgressWindowFactory(std::function<std::shared_ptr<IProgressWindow>()> factory);

// The length in milliseconds of one step of the hand-over's waits: 1000, or
// the value of the environment variable CLIENTUPDATER_WAIT_STEP_MS (1 to
// 1000) so that tests of the never-ending cases run in a second or two.
int WaitStepMs();

// Waits, with a progress window, for the process named by "/ROOTPROCESS" to
// end: at most 100 steps. Returns at once when there is no such process.
// Fails with platform::Exception "Не дождались завершения родительского
// процесса" when it does not end in time.
void WaitForRootProcess();

// Starts the main client (MainExeName in the updater's folder) with the
// updater's items less "/UPDATEMODE" and with "/AFTERUPDATE", after waiting
// up to ten steps for a running client instance to go. Reports nothing.
void RestartClient();
