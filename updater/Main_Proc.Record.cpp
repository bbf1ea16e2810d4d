/*
 * Builds the record of one update run and appends it to the run record file. The recorder takes
 * start time, folder and version when constructed; source and figures must be filled in before
 * Finish, which derives the result from the figures.
 */
#include "updater/Main_Proc.Record.h"

#include <chrono>

#include "common/NSysUtils.h"
#include "install/ClientUpdateClasses.Engine.h"
#include "session/NServerMain.h"
#include "wire/ClientIniParams.h"

namespace {

std::string ConfiguredAddress(TNServer& ASession) {
  if (ASession.ConnectionMode() != "HTTP") {
    const std::string provider = GetClientIniParam("SessionProvider");
    return provider.empty() ? GetClientIniParam("Server") : provider;
  }
  std::string url = GetClientIniParam("URL");
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t at = url.find('@', authority);
  if (at != std::string::npos && at < url.find_first_of("/?#", authority))
    url.erase(authority, at + 1 - authority);
  return url;
}

}  // namespace

std::string ServerAddressText(TNServer& ASession) {
  try {
    return ConfiguredAddress(ASession);
  } catch (const std::exception&) {
    return {};  // settings that cannot be read name no address; the run says why it failed
  }
}

TRunRecorder::TRunRecorder(bool AInteractive) {
  FRecord.Start = std::chrono::system_clock::now();
  FRecord.Installation = TUpdateEngine::GetExePath();
  // A bare "/" is kept, so the root folder does not turn into an empty name.
  if (FRecord.Installation.size() > 1) FRecord.Installation.pop_back();  // the trailing "/"
  FRecord.Interactive = AInteractive;
  FRecord.Version = GetExeVerStr(true);
}

void TRunRecorder::Finish(const std::string* AError) {
  if (FWritten) return;
  // Set before the writing, so a repeated call can't append a second record.
  FWritten = true;
  const TUpdateFigures& f = FRecord.Figures;
  if (AError) {
    FRecord.Result = f.Begun ? TRunResult::RolledBack : TRunResult::Refused;
    FRecord.Error = *AError;
  } else {
    FRecord.Result = f.Copied + f.Deleted > 0 ? TRunResult::Done : TRunResult::NothingToDo;
  }
  FRecord.End = std::chrono::system_clock::now();
  AppendRunRecord(RunRecordFileName(), RunRecordLine(FRecord));
}

void RecordUnconnectedRun(TNServer& ASession, const std::string& AError) {
  TRunRecorder recorder(false);
  recorder.Record().Source = "server";
  recorder.Record().Address = ServerAddressText(ASession);
  recorder.Finish(&AError);
}
