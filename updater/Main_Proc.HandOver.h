// The hand-over with the main client: waiting for the process that started the
// updater to end, and starting the main client again afterwards.
#pragma once

#include "common/WaitStep.h"

// Waits, with a progress window, for the process named by "/ROOTPROCESS" to
// end: at most 100 steps of AWait. Returns at once when the value is 0 (also when the
// switch is absent) or names no process. Fails with platform::EConvertError
// when the value is no integer (a bare switch included), and with
// platform::Exception "Не дождались завершения родительского процесса" when
// the process does not end in time.
void WaitForRootProcess(const TWaitPolicy& AWait);

// Starts the main client (MainExeName in the updater's folder) with the
// updater's items less "/UPDATEMODE" and with "/AFTERUPDATE", after waiting
// up to ten steps of AWait for a running client instance to go. Reports
// nothing.
void RestartClient(const TWaitPolicy& AWait);
