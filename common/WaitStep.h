// The length of one step of the program's waits.
#pragma once

// The length in milliseconds of one step of the program's waits (the client's
// exit, the restart attempts, the pauses between attempts to move a file):
// 1000, or the value of the environment variable CLIENTUPDATER_WAIT_STEP_MS
// (1 to 1000) so that tests of the never-ending cases run in a second or two.
int WaitStepMs();
