// The one ORB of the process inside the bridge: started on first use as a
// client, restarted when a caller needs SSL texts other than those it runs
// with (omniORB's SSL context is fixed while an ORB runs), and the SSL
// settings that server objects take when their location is set. Calls hold
// the ORB shared, so that a restart waits for the calls in progress.
#pragma once

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "outside/orblink/OrbSsl.h"

namespace orblink {

// What the server objects reach their servers with.
struct TOrbSettings {
  bool UseSSL = false;
  TSslTexts Ssl;             // used only with UseSSL
  bool HostCheck = true;     // the server's certificate must name the host called
  int32_t ReplyTimeout = 0;  // milliseconds a call waits for its reply; 0: no limit
};

// The ORB, held for the length of one or more calls.
class TOrbLease {
 public:
  TOrbLease(std::shared_lock<std::shared_mutex> ALock, CORBA::ORB_ptr AOrb, uint64_t AGeneration)
      : FLock(std::move(ALock)), FOrb(AOrb), FGeneration(AGeneration) {}
  // The running ORB; valid while the lease is held.
  CORBA::ORB_ptr Orb() const { return FOrb; }
  // Changes with every start of the ORB: object references of another
  // generation are dead.
  uint64_t Generation() const { return FGeneration; }

 private:
  std::shared_lock<std::shared_mutex> FLock;
  CORBA::ORB_ptr FOrb;
  uint64_t FGeneration;
};

class TOrbRuntime {
 public:
  // The process's runtime; lives (with the ORB) until the process ends.
  static TOrbRuntime& Instance();

  // The ORB running with settings that serve ASettings: any ORB for plain
  // settings, one started with the same SSL texts for SSL settings; starts
  // or restarts it otherwise. Fails with ESslCertificateError (no trusted
  // authorities), std::runtime_error (bad SSL texts) or
  // CORBA::SystemException (the ORB cannot start). Never call it while
  // holding a lease.
  TOrbLease Acquire(const TOrbSettings& ASettings);

  // The settings for server objects whose location is set from now on.
  TOrbSettings Current();
  // Replaces them (the ORB object's SSL settings).
  void SetCurrent(const TOrbSettings& ASettings);

 private:
  TOrbRuntime() = default;
  bool Serves(const TOrbSettings& ASettings) const;
  void Restart(const TOrbSettings& ASettings);

  std::shared_mutex FOrbLock;  // shared by calls, exclusive for a restart
  CORBA::ORB_var FOrb;
  TOrbSettings FRunning;  // what FOrb was started with
  uint64_t FGeneration = 0;
  std::mutex FCurrentLock;
  TOrbSettings FCurrent;
};

// Leaves the description of a failed call for IErrorSource on this thread
// and returns the code.
int32_t Fail(int32_t ACode, const std::string& AMessage);
// The description the last failed call left on this thread, taken once;
// "" when none.
std::string TakeLastError();

}  // namespace orblink
