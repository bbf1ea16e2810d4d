// A server session whose state tests set directly: the transport, the
// compression flags and whether a session is open. Session set-up (choosing
// the transport from the settings, login) is not what these tests are about.
#pragma once

#include <memory>

#include "session/NServerMain.h"

namespace testing_support {

class TTestSession : public TNServer {
 public:
  void Attach(std::shared_ptr<INServerConnection> intf) { FIntf = std::move(intf); }
  void SetClientCompression(bool value) { FClientCompression = value; }
  void SetServerCompression(bool value) { FServerCompression = value; }
  void SetActive(bool value) { FActive = value; }
};

}  // namespace testing_support
