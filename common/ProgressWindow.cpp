#include "common/ProgressWindow.h"

bool ProgressWindowEnabled = false;
