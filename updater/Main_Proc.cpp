#include "updater/Main_Proc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/VarsInit.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/Presenter.h"
#include "platform/Process.h"
#include "platform/SignalWatch.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.h"
#include "update/UpdateFromServer.h"
#include "update/Updater_Params.h"
#include "updater/Client_Start.h"

namespace {

const char* const WaitingForClient = "Ожидание завершения клиента";

}  // namespace

void WaitForRootProcess() {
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
  const int step = WaitStepMs();
  platform::TWaitResult result;
  do {
    result = process->Wait(step);
    window->SetStatus(WaitingForClient);
  } while (result == platform::TWaitResult::TimedOut && window->Position() < 100 &&
           !ApplicationTerminated());
  // The session ends: the program stops waiting and does nothing more.
  if (result != platform::TWaitResult::Ended && ApplicationTerminated()) throw platform::EAbort();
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

std::string ChooseSharePath(int updateKind) {
  const TUpdaterParams& params = TUpdaterParams::Instance();
  if (updateKind == 1) return params.Path();
  if (updateKind != 4) return {};
  std::string path = ParamValue("/UPDATESHAREPATH", "");
  if (path.empty() && !HasParam("/UPDATEMODE"))
    path = TUpdateEngine::LookupPath(params.ExPathes(), false);
  return path;
}

std::string ErrorTextOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return GetErrorText(e);
  } catch (...) {
    return "Неизвестная ошибка";
  }
}

namespace {

// Steps 7 to 9 of a run: BeginUpdate, Update without "UPDATER", EndUpdate
// also after a failed Update (the Update's error then wins).
void DriveEngine(IUpdateEngine& engine) {
  engine.BeginUpdate();
  try {
    std::vector<std::string> names = engine.GetResourceNames();
    // The updater never replaces itself during a run.
    auto self = std::find(names.begin(), names.end(), "UPDATER");
    if (self != names.end()) names.erase(self);
    engine.Update(names);
  } catch (...) {
    try {
      engine.EndUpdate();
    } catch (const std::exception& e) {
      BootLog(std::string("Ending the update failed as well: ") + e.what());
    }
    throw;
  }
  engine.EndUpdate();
}

void RunUpdateSteps(TNServer& ASession, bool AInteractive) {
  BootLog("Controller stopping...");
  WaitForRootProcess();
  const std::string kind = ParamValue("/UPDATEKIND", "");
  if (!kind.empty() && !AInteractive)
    TUpdaterParams::Instance().Set_UpdateKind(platform::StrToInt(kind));
  const int updateKind = TUpdaterParams::Instance().UpdateKind();
  const std::string sharePath = ChooseSharePath(updateKind);
  BootLog("Update kind: " + std::to_string(updateKind));
  std::shared_ptr<IUpdateEngine> engine = CreateUpdateEngine(sharePath, ASession);
  DriveEngine(*engine);
  engine.reset();
  if (AInteractive) ShowAppMessage("Процесс обновления завершен", platform::MB_ICONINFORMATION);
}

}  // namespace

void RunUpdate(TNServer& ASession, bool AInteractive) {
  try {
    RunUpdateSteps(ASession, AInteractive);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The end of the session stops an exchange at once, before the event
    // loop has run its handler: let it run now, so that the run ends as the
    // session asks (no box, no client started).
    if (platform::SignalArrived()) platform::ProcessPendingMessages();
    if (ApplicationTerminated()) {
      BootLog("The session ends: the update run stops here");
      return;
    }
    const std::string message = UpdateErrorText(ErrorTextOf(error));
    BootLog(message);
    // A silent abort ends what the user has already been told about or
    // declined: it is logged, not shown again.
    bool silent = false;
    try {
      std::rethrow_exception(error);
    } catch (const platform::EAbort&) {
      silent = true;
    } catch (...) {
    }
    if (!silent) ShowAppMessage(message, platform::MB_ICONERROR);
    if (!HasParam("/UPDATEMODE")) std::rethrow_exception(error);
    RestartClient();
    return;
  }
  if (HasParam("/UPDATEMODE") && !ApplicationTerminated()) RestartClient();
}

std::shared_ptr<IUpdateEngine> CreateUpdateEngine(const std::string& sharePath,
                                                  TNServer& ASession) {
  if (!sharePath.empty()) return std::make_shared<TUpdateFromShare>(sharePath);
  return std::make_shared<TUpdateFromServer>(ASession);
}

void ShowException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::EAbort&) {
    return;
  } catch (...) {
  }
  ShowAppMessage(ErrorTextOf(error), platform::MB_ICONERROR);
}

void ConnectAndLoadParams(TNServer& ASession) {
  ASession.OpenNoBody();
  TUpdateEngine::LoadParamsFromServer(ASession);
}

std::string UpdateErrorText(const std::string& errorText) {
  return "Ошибка в процессе обновления. \n\rТекст ошибки: " + errorText;
}
