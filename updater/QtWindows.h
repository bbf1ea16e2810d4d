// TQtWindows: the window factory of a program with a display. Every window is
// a real Qt window shown on the UI thread: the Qt presenter's message boxes,
// TMsgDlgForm, TNErrorDlgForm, the status window TStatusForm, the progress
// window TProgForm and the system clipboard. The program
// registers it once (SetWindowFactory) after creating its QApplication.
#pragma once

#include "dialogs/WindowFactory.h"

class TQtWindows : public TPresenterWindows {
 public:
  // Over the Qt presenter; needs a QApplication.
  TQtWindows();

  int ShowMsgDlg(const TMsgDlg& dlg) override;
  int ShowNErrorDlg(const TNErrorDlg& dlg) override;
  std::shared_ptr<IStatusForm> NewStatusForm(int flags) override;
  std::shared_ptr<IProgressWindow> NewProgressWindow() override;
  // Puts the text on the system clipboard in the formats of
  // ClipboardFormats (with the locale's code page).
  void SetClipboardText(const std::string& text) override;
};
