// The length of one step of the program's waits.
#pragma once

// How long one step of the program's waits is (the client's exit, the
// restart attempts, the pauses between attempts to move a file): the whole
// waits are counted in steps, so a shorter step makes every wait shorter.
struct TWaitPolicy {
  // The length of one step in milliseconds, 1 to 1000.
  int StepMs = 1000;

  // The policy the user set: the environment variable
  // CLIENTUPDATER_WAIT_STEP_MS (1 to 1000; any other value counts as unset),
  // else steps of a second. Read once at the program's start and handed
  // down, so that the waits of a test run in a second or two.
  static TWaitPolicy FromEnvironment();
};
