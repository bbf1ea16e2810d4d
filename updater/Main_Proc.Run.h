// One update run: the share folder chosen for the update kind, the engine
// made for it and driven through BeginUpdate, Update and EndUpdate, the
// client's wait before and its restart after, and the error box of a run.
#pragma once

#include <memory>
#include <string>

#include "common/WaitStep.h"

class IUpdateEngine;
class TNServer;
class TUpdateRun;

// The share folder of a run for the effective update kind: kind 1 the stored
// Path; kind 4 the value of "/UPDATESHAREPATH", or, when that is empty and
// "/UPDATEMODE" is absent, the first reachable folder of the stored ExPathes
// ("" when none is); "" for every other kind.
std::string ChooseSharePath(int updateKind);

// The engine of the run for the share folder, with the resource list of
// TUpdaterParams::Instance(): TUpdateFromShare for a folder, otherwise
// TUpdateFromServer on the session. Fails as the engines' creation does.
std::shared_ptr<IUpdateEngine> CreateUpdateEngine(const std::string& sharePath, TNServer& ASession,
                                                  TUpdateRun& ARun);

// One update run, from the client's end to its restart. Waits for the client,
// stores a "/UPDATEKIND" of an unattended run, chooses the engine, begins
// the run on the installation (its lock taken, an interrupted update
// finished: TUpdateRun::Begin), runs BeginUpdate, Update (without "UPDATER")
// and EndUpdate (also after a failed Update), with the progress window when
// ProgressWindowEnabled. Interactive: shows "Процесс обновления завершен". With
// "/UPDATEMODE" the client is started again, also after a failure. A failure
// is logged and shown as "Ошибка в процессе обновления. " + LF CR + "Текст
// ошибки: " + its text; outside update mode it is raised again afterwards.
// When the session ends meanwhile (ApplicationTerminated) nothing more is
// started: no update, no client. Every run appends its record
// (Main_Proc.Record.h) once its work ends, before any box is shown. The
// server engine runs on ASession; every wait of the run (the client's end,
// the moves of busy files, the client's restart) is counted in steps of
// AWait. Main thread.
void RunUpdate(TNServer& ASession, bool AInteractive, const TWaitPolicy& AWait);

// The update error box's text for an error's text: "Ошибка в процессе
// обновления. ", a line feed and a carriage return, "Текст ошибки: " and the
// error's text.
std::string UpdateErrorText(const std::string& errorText);
