// The reference server with its CORBA endpoint and a CORBA transport to it
// through the real bridge library, for the tests of the transport and of
// what runs over it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "support/AppServerProcess.h"
#include "wire/NServerConn.Corba.h"

namespace testing_support {

// A CORBA transport made from the given [CORBA] lines of a settings file of
// that name.
inline std::unique_ptr<TCorbaIntf> FromSettings(const std::string& ACorbaLines,
                                                const std::string& AFileName = "Vsk2Clnt.ini") {
  platform::TMemIniFile ini(AFileName);
  ini.SetText("[CORBA]\n" + ACorbaLines);
  return std::make_unique<TCorbaIntf>(&ini);
}

// The reference server with its CORBA endpoint, and a connected transport.
class CorbaTransport : public ::testing::Test {
 protected:
  CorbaTransport()
      : FServer({"--corba-port", "0"}),
        FTransport(FromSettings(
            "Server=127.0.0.1:" + std::to_string(FServer.EndpointPort("corba")) + "\n")) {
    FTransport->Connect("nobody", false);
  }
  std::vector<std::string> Operations() {
    std::vector<std::string> ops;
    for (const auto& request : FServer.Log())
      ops.push_back(request.at("path") + " " + request.at("op"));
    return ops;
  }
  TAppServerProcess FServer;
  std::unique_ptr<TCorbaIntf> FTransport;
};

}  // namespace testing_support
