#include "updater/Main_Proc.HandOver.h"

#include <algorithm>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/ProgressWindow.h"
#include "common/VarsInit.h"
#include "common/WaitStep.h"
#include "dialogs/WindowFactory.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"
#include "updater/Client_Start.h"

namespace {

const char* const WaitingForClient = "Ожидание завершения клиента";

// How long the wait for the client lets the windows be between two looks at
// their messages: the waiting window paints as it appears and stays live.
constexpr int kMessageSliceMs = 20;

// One step of the wait: up to AStepMs for the process to end, in slices
// between which the window messages are processed. Ends early when the
// session ends.
platform::TWaitResult WaitStepProcessingMessages(platform::TProcessHandle& process, int AStepMs) {
  for (int waited = 0;;) {
    platform::ProcessPendingMessages();
    const int slice = std::min(kMessageSliceMs, AStepMs - waited);
    const platform::TWaitResult result = process.Wait(slice);
    waited += slice;
    if (result != platform::TWaitResult::TimedOut || waited >= AStepMs || ApplicationTerminated())
      return result;
  }
}

}  // namespace

void WaitForRootProcess(const TWaitPolicy& AWait) {
  // A value that is no integer (also a bare switch) fails the run: waiting for
  // nothing would let the update replace files the client still holds.
  const int pid = platform::StrToInt(ParamValue("/ROOTPROCESS", "0"));
  if (pid == 0) return;
  auto process = platform::TProcessHandle::Open(pid);
  if (!process) return;  // already ended, a stale identifier, or none at all

  auto window = WindowFactory().NewProgressWindow();
  window->SetCaption("Обновление файлов программы");
  window->SetStatusText(WaitingForClient);
  window->Show();
  const int step = AWait.StepMs;
  platform::TWaitResult result;
  do {
    result = WaitStepProcessingMessages(*process, step);
    window->SetStatus(WaitingForClient);
  } while (result == platform::TWaitResult::TimedOut && window->Position() < 100 &&
           !ApplicationTerminated());
  // The session ends: the program stops waiting and does nothing more.
  if (result != platform::TWaitResult::Ended && ApplicationTerminated()) throw platform::EAbort();
  if (result != platform::TWaitResult::Ended)
    throw platform::Exception("Не дождались завершения родительского процесса");
}

void RestartClient(const TWaitPolicy& AWait) {
  const int step = AWait.StepMs;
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
