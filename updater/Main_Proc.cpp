#include "updater/Main_Proc.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/UIThread.h"
#include "updater/BootLog.h"
#include "updater/KsParamStr.h"
#include "updater/VarsInit.h"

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

const char* const WaitingForClient = "Ожидание завершения клиента";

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

void WaitForRootProcess() {
  long pid = std::strtol(ParamValue("/ROOTPROCESS", "0").c_str(), nullptr, 10);
  if (pid <= 0 || pid > 0x7FFFFFFF) return;
  auto process = platform::TProcessHandle::Open(static_cast<int>(pid));
  if (!process) return;  // already ended, or a stale identifier

  auto window = NewProgressWindow();
  window->SetCaption("Обновление файлов программы");
  window->SetStatusText(WaitingForClient);
  window->Show();
  const int step = WaitStepMs();
  platform::TWaitResult result;
  do {
    result = process->Wait(step);
    window->SetStatus(WaitingForClient);
  } while (result == platform::TWaitResult::TimedOut && window->Position() < 100);
  if (result != platform::TWaitResult::Ended)
    throw platform::Exception("Не дождались завершения родительского процесса");
}

void RestartClient() {
  const int step = WaitStepMs();
  for (int attempt = 0; attempt < 10; ++attempt) {
    platform::ProcessPendingMessages();
    if (!IsClientInstanceRunning()) break;
    platform::SleepProcessingMessages(step);
  }
  if (HasParam("/UPDATEMODE")) RemoveParam("/UPDATEMODE");
  std::string params = ParamsText();
  params += params.empty() ? "/AFTERUPDATE" : " /AFTERUPDATE";
  std::string client = platform::ExeFolder() + "/" + ClientIdentity.MainExeName;
  BootLog("Starting the client " + client);
  // The start's result is not tested: a client that does not start leaves
  // nothing for the updater to do.
  platform::StartDetached(client, params);
}
