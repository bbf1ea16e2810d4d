#include "update/ClientUpdateClasses.StartUpdater.h"

#include "common/KsParamStr.h"
#include "common/NStringUtils.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "platform/Process.h"
#include "update/Updater_Params.h"

std::string UpdaterParamsText(bool AInteractive, const std::string& AEngineParams) {
  std::string text = ParamsText();
  AppendWithSeparator(text, "/ROOTPROCESS:" + std::to_string(platform::CurrentProcessId()), " ");
  if (!AInteractive) AppendWithSeparator(text, "/UPDATEMODE", " ");
  AppendWithSeparator(text, AEngineParams, " ");
  AppendWithSeparator(
      text, "/UPDATEKIND:" + std::to_string(TUpdaterParams::Instance().UpdateKind()), " ");
  return text;
}

void StartUpdater(bool AInteractive, const std::string& AEngineParams) {
  platform::StartDetached(TUpdateEngine::GetExePath() + "updater.exe",
                          UpdaterParamsText(AInteractive, AEngineParams));
}
