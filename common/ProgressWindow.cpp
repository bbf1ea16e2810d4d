/*
 * Holds the single definitions of the shared progress-window globals.
 */
#include "common/ProgressWindow.h"

bool ProgressWindowEnabled = false;
std::shared_ptr<IProgressWindow> ProgressWindow;
