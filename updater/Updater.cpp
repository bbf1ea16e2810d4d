// The updater program: the help text on request, otherwise the program's
// whole life (ProgramStart).
#include <cstdio>
#include <string>
#include <vector>

#include "updater/Main_Start.h"
#include "updater/Usage.h"

int main(int argc, char** argv) {
  if (IsHelpRequest(std::vector<std::string>(argv + 1, argv + argc))) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  return ProgramStart(argc, argv);
}
