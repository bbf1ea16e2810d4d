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
// "closed <exit code>" at the end. $DESKHOST_EXIT_FILE, once it exists,
// closes every window. Library paths must be absolute.
#pragma once

#include "common/KsParamStr.h"

// Runs /REGSERVER or /UNREGSERVER; the process's exit code.
int RunRegisterMode(const TParamList& AParams);

// Runs /OPEN with the program's arguments; the process's exit code.
int RunOpenMode(int argc, char** argv, const TParamList& AParams);
