/*
 * Reads the step from the environment; text atoi cannot read yields 0, hence the default.
 */
#include "common/WaitStep.h"

#include <cstdlib>

TWaitPolicy TWaitPolicy::FromEnvironment() {
  const char* value = std::getenv("CLIENTUPDATER_WAIT_STEP_MS");
  if (!value) return {};
  const int step = std::atoi(value);
  return step >= 1 && step <= 1000 ? TWaitPolicy{step} : TWaitPolicy{};
}
