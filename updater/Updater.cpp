// The updater program: the help text on request, otherwise the program's
// whole life (TMainForm::Start) with the standard server-error handlers in
// place.
#include <cstdio>
#include <string>
#include <vector>

#include "common/VarsInit.h"
#include "tasks/NServerHandlers.h"
#include "updater/Main_Form.h"
#include "updater/Usage.h"

int main(int argc, char** argv) {
  if (IsHelpRequest(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  // The standard server-error handlers are in place before anything runs.
  RegisterStandardHandlers();
  const int exitCode = TMainForm::Start(argc, argv);
  ReleaseStandardHandlers();
  ReleaseUpdaterMutex();
  return exitCode;
}
