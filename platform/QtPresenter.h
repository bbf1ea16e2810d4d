// The presenter with real Qt windows. Needs a QApplication; calls from other
// threads are run on the UI thread.
#pragma once

#include "platform/Presenter.h"

namespace platform {

class TQtPresenter : public IPresenter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  bool InputBox(const std::string& caption, const std::string& prompt, std::string& value,
                bool secret) override;
  int ShowModal(const std::string& kind, const std::string& text,
                const std::function<int()>& showQt, int safeAnswer) override;
};

// True when Qt can show windows here: a display, or a platform plug-in named
// in QT_QPA_PLATFORM.
bool WindowsAvailable();

}  // namespace platform
