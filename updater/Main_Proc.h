// The hand-over with the main client: waiting for the process that started the
// updater to end, and starting the main client again afterwards; with them the
// progress window (common/ProgressWindow.h) that the waiting step shows.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "common/ProgressWindow.h"

// Waits, with a progress window, for the process named by "/ROOTPROCESS" to
// end: at most 100 steps. Returns at once when the value is 0 (also when the
// switch is absent) or names no process. Fails with platform::EConvertError
// when the value is no integer (a bare switch included), and with
// platform::Exception "Не дождались завершения родительского процесса" when
// the process does not end in time.
void WaitForRootProcess();

// Starts the main client (MainExeName in the updater's folder) with the
// updater's items less "/UPDATEMODE" and with "/AFTERUPDATE", after waiting
// up to ten steps for a running client instance to go. Reports nothing.
void RestartClient();

class IUpdateEngine;
class TNServer;

// The share folder of a run for the effective update kind: kind 1 the stored
// Path; kind 4 the value of "/UPDATESHAREPATH", or, when that is empty and
// "/UPDATEMODE" is absent, the first reachable folder of the stored ExPathes
// ("" when none is); "" for every other kind.
std::string ChooseSharePath(int updateKind);

// The engine for the share folder: TUpdateFromShare for a folder, otherwise
// TUpdateFromServer on the session. Fails as the engines' creation does.
std::shared_ptr<IUpdateEngine> CreateUpdateEngine(const std::string& sharePath, TNServer& ASession);

// One update run, from the client's end to its restart. Waits for the client,
// stores a "/UPDATEKIND" of an unattended run, chooses the engine, runs
// BeginUpdate, Update (without "UPDATER") and EndUpdate (also after a failed
// Update). Interactive: shows "Процесс обновления завершен". With
// "/UPDATEMODE" the client is started again, also after a failure. A failure
// is logged and shown as "Ошибка в процессе обновления. " + LF CR + "Текст
// ошибки: " + its text; outside update mode it is raised again afterwards.
// When the session ends meanwhile (ApplicationTerminated) nothing more is
// started: no update, no client. The server engine runs on ASession. Main
// thread.
void RunUpdate(TNServer& ASession, bool AInteractive);

// The text of an error for the user: the composed message of an ENError,
// otherwise the error's message.
std::string ErrorTextOf(std::exception_ptr error);

// The top-level error handler: every error but the silent abort (EAbort) is
// shown in an error box with the application's title; the message of an
// ENError is its composed text.
void ShowException(std::exception_ptr error);

// Opens the anonymous session ("nobody") of ASession and loads the update
// parameters from the server into TUpdaterParams. Fails with the session's,
// the task's and the conversion errors. Main thread.
void ConnectAndLoadParams(TNServer& ASession);

// The update error box's text for an error's text: "Ошибка в процессе
// обновления. ", a line feed and a carriage return, "Текст ошибки: " and the
// error's text.
std::string UpdateErrorText(const std::string& errorText);
