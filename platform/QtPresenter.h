// The presenter with real Qt windows. Needs a QApplication; calls from other
// threads are run on the UI thread.
#pragma once

#include <memory>
#include <string>

#include "platform/Presenter.h"

class QCoreApplication;
class QWidget;

namespace platform {

class TQtPresenter : public IPresenter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value,
                bool secret) override;
  int ShowModal(const std::string& kind, const std::string& text,
                const std::function<int()>& showQt, int safeAnswer) override;
};

// Makes a dialog about to be shown stand above the program's other windows:
// transient for the window it is shown over (the active modal dialog, else
// the active window, else an always-on-top window such as a progress window)
// and always on top itself while any window of the program is. Call before
// showing it, on the UI thread.
void StandAbove(QWidget& dialog);

// The program's application object and whether it can show windows.
struct TApplication {
  std::unique_ptr<QCoreApplication> App;
  // True when a window system was opened: the program shows real windows.
  bool Windows = false;
  // The display the session names that could not be opened ("DISPLAY=:93"),
  // when the program runs without windows for that reason; "" otherwise.
  std::string Unopened;
};

// Creates the application object, once per process, on the main thread. The
// window systems the session names (QT_QPA_PLATFORM, else WAYLAND_DISPLAY and
// DISPLAY) are tried in turn; the first that opens gives a QApplication with
// windows. When none opens, the program runs without windows (a QApplication
// that shows none), and when the session names none, a QCoreApplication. A
// display that cannot be opened never ends the process, and Qt's own
// complaints about it are kept off the terminal: the caller tells the user
// (Unopened).
TApplication CreateApplication(const char* programName);

}  // namespace platform
