// The program's start: where its parts are built once and handed down.
#pragma once

// The program's whole life: boot log folder, single-instance check (a second
// updater asks the first to come to the front and returns 0 at once), the
// standard server-error handlers, start routine, bridge copy, server session,
// then the unattended run or the settings window with the message loop, and
// the clean-ups. Returns the exit code: 0, or 1 after an error that ended the
// start (shown by the top-level handler). Main thread.
int ProgramStart(int argc, char** argv);
