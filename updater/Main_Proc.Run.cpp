#include "updater/Main_Proc.Run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/BootLog.h"
#include "common/KsParamStr.h"
#include "common/ProgressWindow.h"
#include "common/VarsInit.h"
#include "common/WaitStep.h"
#include "dialogs/WindowFactory.h"
#include "errors/NError.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "install/ClientUpdateClasses.Share.h"
#include "install/UpdateRun.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/Presenter.h"
#include "platform/Process.h"
#include "platform/SignalWatch.h"
#include "platform/UIThread.h"
#include "platform/Variant.h"
#include "session/NServerMain.Replies.h"
#include "session/NServerMain.h"
#include "update/ClientUpdateClasses.Server.h"
#include "update/Updater_Params.h"
#include "updater/Client_Start.h"
#include "updater/Main_Proc.Errors.h"
#include "updater/Main_Proc.HandOver.h"
#include "updater/Main_Proc.Record.h"

std::string ChooseSharePath(int updateKind) {
  const TUpdaterParams& params = TUpdaterParams::Instance();
  if (updateKind == ukShare) return params.Path();
  if (updateKind != ukPathList) return {};
  std::string path = ParamValue("/UPDATESHAREPATH", "");
  if (path.empty() && !HasParam("/UPDATEMODE"))
    path = TUpdateEngine::LookupPath(params.ExPathes(), false);
  return path;
}

namespace {

// Drives the engine through one update: BeginUpdate, Update of the required
// resources less the updater itself, and EndUpdate, also after a failed
// Update (whose error then wins).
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

void RunUpdateSteps(TNServer& ASession, bool AInteractive, const TWaitPolicy& AWait,
                    TRunRecorder& ARecorder) {
  BootLog("Controller stopping...");
  WaitForRootProcess(AWait);
  const std::string kind = ParamValue("/UPDATEKIND", "");
  if (!kind.empty() && !AInteractive)
    TUpdaterParams::Instance().SetStoredUpdateKind(platform::StrToInt(kind));
  const int updateKind = TUpdaterParams::Instance().UpdateKind();
  const std::string sharePath = ChooseSharePath(updateKind);
  BootLog("Update kind: " + std::to_string(updateKind));
  TRunRecord& record = ARecorder.Record();
  record.UpdateKind = updateKind;
  record.Source = sharePath.empty() ? "server" : "share";
  record.Address = sharePath.empty() ? ServerAddressText(ASession) : sharePath;
  {
    TUpdateRunSettings settings;
    if (ProgressWindowEnabled)
      settings.Progress = [] { return WindowFactory().NewProgressWindow(); };
    settings.Wait = AWait;
    TUpdateRun run(std::move(settings));
    // The installation's lock, and an interrupted update finished, before
    // anything of the installation is read.
    run.Begin();
    std::shared_ptr<IUpdateEngine> engine = CreateUpdateEngine(sharePath, ASession, run);
    try {
      DriveEngine(*engine);
    } catch (...) {
      record.Figures = engine->Figures();
      throw;
    }
    record.Figures = engine->Figures();
  }  // the engine, then the run: the lock goes before the record is written
  ARecorder.Finish(nullptr);
  if (AInteractive) ShowAppMessage("Процесс обновления завершен", platform::MB_ICONINFORMATION);
}

}  // namespace

void RunUpdate(TNServer& ASession, bool AInteractive, const TWaitPolicy& AWait) {
  TRunRecorder recorder(AInteractive);
  try {
    RunUpdateSteps(ASession, AInteractive, AWait, recorder);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const std::string errorText = ErrorTextOf(error);
    // The end of the session stops an exchange at once, before the event
    // loop has run its handler: let it run now, so that the run ends as the
    // session asks (no box, no client started).
    if (platform::SignalArrived()) platform::ProcessPendingMessages();
    recorder.Finish(&errorText);
    if (ApplicationTerminated()) {
      BootLog("The session ends: the update run stops here");
      return;
    }
    const std::string message = UpdateErrorText(errorText);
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
    RestartClient(AWait);
    return;
  }
  if (HasParam("/UPDATEMODE") && !ApplicationTerminated()) RestartClient(AWait);
}

std::shared_ptr<IUpdateEngine> CreateUpdateEngine(const std::string& sharePath, TNServer& ASession,
                                                  TUpdateRun& ARun) {
  const std::string& resources = TUpdaterParams::Instance().ResData;
  if (!sharePath.empty()) return std::make_shared<TUpdateFromShare>(ARun, resources, sharePath);
  return std::make_shared<TUpdateFromServer>(ARun, resources, ASession);
}

std::string UpdateErrorText(const std::string& errorText) {
  return "Ошибка в процессе обновления. \n\rТекст ошибки: " + errorText;
}
