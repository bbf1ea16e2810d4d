/*
 * Reads the wait step from the environment; unreadable or out-of-range text yields 1000.
 */
#include "common/WaitStep.h"

#include <cstdlib>

int WaitStepMs() {
  const char* value = std::getenv("CLIENTUPDATER_WAIT_STEP_MS");
  if (!value) return 1000;
  int step = std::atoi(value);
  return step >= 1 && step <= 1000 ? step : 1000;
}
