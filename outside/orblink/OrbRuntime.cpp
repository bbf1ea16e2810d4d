#include "outside/orblink/OrbRuntime.h"

#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orblink {
namespace {

// The description of the last failed call per thread. A table rather than
// thread-local storage: threads the bridge never saw (the ORB's, the host's)
// need no storage of this library's.
std::mutex errorsLock;
std::map<std::thread::id, std::string> lastErrors;

// The largest message the ORB takes: a reply of up to 32 MB (the most the
// program takes from a server) with room for its headers. A larger one
// fails the call (MARSHAL) before it is read into memory.
constexpr const char* kMaxMessageSize = "33619968";

}  // namespace

int32_t Fail(int32_t ACode, const std::string& AMessage) {
  std::lock_guard<std::mutex> guard(errorsLock);
  lastErrors[std::this_thread::get_id()] = AMessage;
  return ACode;
}

std::string TakeLastError() {
  std::lock_guard<std::mutex> guard(errorsLock);
  const auto found = lastErrors.find(std::this_thread::get_id());
  if (found == lastErrors.end()) return {};
  std::string text = std::move(found->second);
  lastErrors.erase(found);
  return text;
}

TOrbRuntime& TOrbRuntime::Instance() {
  // Never destroyed: the ORB stays up until the process ends (the library is
  // never unloaded), and its threads are not torn down while the process
  // exits around them.
  static TOrbRuntime* runtime = new TOrbRuntime;
  return *runtime;
}

bool TOrbRuntime::Serves(const TOrbSettings& ASettings) const {
  if (CORBA::is_nil(FOrb)) return false;
  return !ASettings.UseSSL || (FRunning.UseSSL && FRunning.Ssl == ASettings.Ssl);
}

void TOrbRuntime::Restart(const TOrbSettings& ASettings) {
  // Texts that cannot serve fail before the running ORB goes.
  if (ASettings.UseSSL) CheckSslTexts(ASettings.Ssl, TSslRole::Client);
  if (!CORBA::is_nil(FOrb)) {
    FOrb->destroy();  // frees the SSL context it was started with
    FOrb = CORBA::ORB::_nil();
  }
  InstallOrbLog();
  if (ASettings.UseSSL) InstallSslContext(ASettings.Ssl, TSslRole::Client);
  const char* options[][2] = {
      {"giopMaxMsgSize", kMaxMessageSize}, {"traceLevel", "0"}, {nullptr, nullptr}};
  int argc = 0;
  try {
    FOrb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
  } catch (...) {
    RemoveSslContext();
    throw;
  }
  FRunning = ASettings;
  ++FGeneration;
}

TOrbLease TOrbRuntime::Acquire(const TOrbSettings& ASettings) {
  while (true) {
    {
      std::shared_lock<std::shared_mutex> shared(FOrbLock);
      if (Serves(ASettings)) return TOrbLease(std::move(shared), FOrb.in(), FGeneration);
    }
    std::unique_lock<std::shared_mutex> exclusive(FOrbLock);
    if (!Serves(ASettings)) Restart(ASettings);
  }
}

TOrbSettings TOrbRuntime::Current() {
  std::lock_guard<std::mutex> guard(FCurrentLock);
  return FCurrent;
}

void TOrbRuntime::SetCurrent(const TOrbSettings& ASettings) {
  std::lock_guard<std::mutex> guard(FCurrentLock);
  FCurrent = ASettings;
}

}  // namespace orblink
