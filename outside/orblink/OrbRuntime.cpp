#include "outside/orblink/OrbRuntime.h"

#include <stdexcept>
#include <utility>

namespace orblink {
namespace {

thread_local std::string lastError;

// Large replies (installation files, data pages) fit in one message.
constexpr const char* kMaxMessageSize = "1073741824";

}  // namespace

int32_t Fail(int32_t ACode, const std::string& AMessage) {
  lastError = AMessage;
  return ACode;
}

std::string TakeLastError() { return std::exchange(lastError, std::string()); }

TOrbRuntime& TOrbRuntime::Instance() {
  static TOrbRuntime runtime;
  return runtime;
}

TOrbRuntime::~TOrbRuntime() {
  std::unique_lock<std::shared_mutex> guard(FOrbLock);
  if (CORBA::is_nil(FOrb)) return;
  try {
    FOrb->destroy();
  } catch (...) {
    // The process is ending: nothing is left to tell.
  }
}

bool TOrbRuntime::Serves(const TOrbSettings& ASettings) const {
  if (CORBA::is_nil(FOrb)) return false;
  return !ASettings.UseSSL || (FRunning.UseSSL && FRunning.Ssl == ASettings.Ssl);
}

void TOrbRuntime::Restart(const TOrbSettings& ASettings) {
  if (!CORBA::is_nil(FOrb)) {
    FOrb->destroy();  // frees the SSL context it was started with
    FOrb = CORBA::ORB::_nil();
  }
  InstallOrbLog();
  if (ASettings.UseSSL) InstallSslContext(ASettings.Ssl);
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
