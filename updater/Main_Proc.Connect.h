// The connect step of the program: the anonymous session and the update
// parameters the application server hands out.
#pragma once

class TNServer;

// Opens the anonymous session ("nobody") of ASession and loads the update
// parameters from the server into TUpdaterParams. Fails with the session's,
// the task's and the conversion errors. Main thread.
void ConnectAndLoadParams(TNServer& ASession);
