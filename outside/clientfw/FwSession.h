// The client's session with the application server, through the program's
// session library: the connection settings, the password login, and the
// framework's connection (ExecXML and the data stores) over that session.
//
// The user's rights: after the login the framework reads the provider
// "USERRIGHTS" with the parameter "LOGIN" (the login name); the user is an
// administrator (SysDM) when a row has "ADMIN" 1. A server without that
// provider grants no administrator rights.
#pragma once

#include <string>

#include "outside/clientfw/FwBase.h"

// The settings of a connection, as the sections [SERVER] and [HTTP] of the
// client's connection settings file hold them.
struct TClientConnection {
  std::string SettingsText;  // the settings file's text ("" for the URL alone)
  std::string URL;           // the application server's address ("" keeps the file's)
};

// Opens the client's session: the transport from the settings, the login,
// the user's rights; then makes the session the framework's connection.
// Ends a session opened before. What the session asks on the way (whether
// to close the user's older session) goes to the framework's messages
// (FwMessages). Fails with EClientError carrying the server's or the
// transport's message, and with EClientAbort when the user declined (the
// session then stays closed).
CLIENTFW_API void OpenClientSession(const TClientConnection& AConnection,
                                    const std::string& AUserName, const std::string& APassword);
// Logs out (errors are dropped) and removes the framework's connection and
// shared stores. Nothing happens without a session.
CLIENTFW_API void CloseClientSession();
// True while a session is open.
CLIENTFW_API bool ClientSessionActive();
