// The reference server's CORBA endpoint: the session provider, data set
// provider and transaction engine of outside/orblink/OrbServer.idl at the
// object keys SessionProvider, DataSetProvider and TransactEngine (corbaloc
// addresses), on plain IIOP and/or IIOP over SSL. Every call is handed to the
// same task handling as the HTTP endpoint (TAppServerTasks::Handle).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "outside/appserver/AppServerTasks.h"

struct TCorbaEndpointOptions {
  std::string Host = "127.0.0.1";  // --corba-host
  int Port = -1;                   // --corba-port: -1 none, 0 any free port
  int SslPort = -1;                // --corba-ssl-port: as Port
  std::string Cert, Key;           // --corba-cert, --corba-key: PEM files for SSL
  std::string ClientCA;            // --corba-client-ca: client certificates required
};

// The CORBA lines of the usage text.
extern const char kCorbaUsage[];

// Takes the --corba-* arguments (each with a value) out of argv, adjusting
// argc, into AOptions. False for a bad one (no value, a bad port, SSL without
// certificate and key).
bool TakeCorbaOptions(int& argc, char** argv, TCorbaEndpointOptions& AOptions);

class TCorbaEndpoint {
 public:
  virtual ~TCorbaEndpoint() = default;
  // " corba <port>" and/or " corbassl <port>": what the listening line adds.
  virtual std::string ListeningText() const = 0;
};

// The endpoint running in the ORB's own threads, or null when AOptions ask
// for no port. ALog receives one line per call (the HTTP endpoint's log
// format, path "corba/<object>"). Ends the process with a message on
// standard error when the ORB cannot start.
std::unique_ptr<TCorbaEndpoint> StartCorbaEndpoint(const TCorbaEndpointOptions& AOptions,
                                                   TAppServerTasks& ATasks,
                                                   std::function<void(const std::string&)> ALog);
