// The update parameters the application server hands out, and the session
// to the separate update server they may name: the engine base's two class
// operations that need a session, here above the session.
#pragma once

#include <memory>

class TNServer;

// Asks the session for the update parameters ("get_resource_description")
// and stores those present and not empty in TUpdaterParams::Instance()
// (warnings and hints of the reply are shown). Fails with the task's, the
// XML and conversion errors; what was stored before a failure stays.
// Main thread.
void LoadParamsFromServer(TNServer& AServer);

// When TUpdaterParams names an update server (ConnectionIni): a new session
// initialised from the merged connection settings and opened as "nobody",
// owned by the caller through Server; true. False, Server untouched, when
// none is named. Fails with the session's errors (Server then empty).
bool GetUpdateServerConnection(std::unique_ptr<TNServer>& Server);
