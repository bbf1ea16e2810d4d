// The main client stand-in's work with plug-ins:
//   DeskHost.exe /REGSERVER:<library>     registers the plug-in library (its
//   DeskHost.exe /UNREGSERVER:<library>   DllRegisterServer / DllUnregisterServer)
//   DeskHost.exe /OPEN:<ProgID> [/INI:<settings file>] [/URL:<address>]
//                [/USER:<login>] [/NAME:<instance name>] [/PARAMS:<parameter text>]
// /OPEN logs in to the application server (the connection settings file's
// [SERVER] and [HTTP] sections, the address of /URL overriding its URL), asks
// for the password (or takes $DESKHOST_PASSWORD), and opens the object of the
// registered class: a window object is shown until its windows are closed; a
// processor runs and its result is printed ("OK <text>" or "CANCEL").
// Standard output also gets "opened <ProgID>: <caption>" once the window is
// shown, "failed: <text>" for an error (which a message box shows too) and
// "closed <exit code>" at the end, once its windows are closed (or hidden:
// the framework's windows hide when closed). $DESKHOST_EXIT_FILE, once it
// exists (or its folder is gone), closes every window, and so does SIGTERM
// or SIGINT. Library paths must be absolute.
#pragma once

#include <signal.h>

#include <string>

#include "common/KsParamStr.h"

// Runs /REGSERVER or /UNREGSERVER; the process's exit code.
int RunRegisterMode(const TParamList& AParams);

// Runs /OPEN with the program's arguments; the process's exit code.
// AStopRequested: set by the program's handler of SIGTERM and SIGINT.
int RunOpenMode(int argc, char** argv, const TParamList& AParams,
                const volatile sig_atomic_t& AStopRequested);

// True once the file exists, or once the folder that would hold it is gone;
// false for "".
bool ExitFileSays(const std::string& AFile);
