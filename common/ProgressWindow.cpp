#include "common/ProgressWindow.h"

#include <cstdio>
#include <cstdlib>

#include "platform/UIThread.h"

bool ProgressWindowEnabled = false;
std::shared_ptr<IProgressWindow> ProgressWindow;

namespace {

std::function<std::shared_ptr<IProgressWindow>()> progressWindowFactory;

// Without windows the progress goes to standard error, a line per new status.
class TConsoleProgress : public IProgressWindow {
 public:
  void SetCaption(const std::string& caption) override { FCaption = caption; }
  void SetStatusText(const std::string& text) override { Report(text); }
  void SetStatus(const std::string& text) override {
    if (FPosition < FMax) ++FPosition;
    Report(text);
    platform::ProcessPendingMessages();
  }
  void SetMax(int max) override { FMax = max; }
  int Position() const override { return FPosition; }
  void Show() override { FShown = true; }

 private:
  void Report(const std::string& text) {
    if (text == FText) return;
    FText = text;
    if (FShown) std::fprintf(stderr, "%s: %s\n", FCaption.c_str(), text.c_str());
  }
  std::string FCaption, FText;
  int FPosition = 0, FMax = 100;
  bool FShown = false;
};

}  // namespace

std::shared_ptr<IProgressWindow> NewProgressWindow() {
  if (progressWindowFactory) return progressWindowFactory();
  return std::make_shared<TConsoleProgress>();
}

void SetProgressWindowFactory(std::function<std::shared_ptr<IProgressWindow>()> factory) {
  progressWindowFactory = std::move(factory);
}

int WaitStepMs() {
  const char* value = std::getenv("CLIENTUPDATER_WAIT_STEP_MS");
  if (!value) return 1000;
  int step = std::atoi(value);
  return step >= 1 && step <= 1000 ? step : 1000;
}

