// The start of the updater by another program of the installation: the
// operation the engine offers to the program that decides whether to update
// and passes the source on (the updater never calls it itself).
#pragma once

#include <string>

// The command-line text StartUpdater passes: this program's switches,
// "/ROOTPROCESS:<pid>", "/UPDATEMODE" unless interactive, the engine
// parameters (IUpdateEngine::GetEngineParams) and "/UPDATEKIND:<effective
// kind of TUpdaterParams::Instance()>", separated by single blanks.
std::string UpdaterParamsText(bool AInteractive, const std::string& AEngineParams);

// Starts "updater.exe" of the running program's folder (TUpdateEngine::
// GetExePath) detached with UpdaterParamsText; the result is not checked.
void StartUpdater(bool AInteractive, const std::string& AEngineParams);
