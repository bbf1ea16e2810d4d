#include "wire/NServerConn.CorbaCall.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "errors/NError.h"
#include "platform/Exceptions.h"
#include "platform/SignalWatch.h"
#include "wire/ClientIniParams.h"
#include "wire/NServerConn.Http.h"

using namespace platform;

namespace {

// How often a waiting caller looks whether the session is ending.
constexpr std::chrono::milliseconds kSignalLook{100};

// What the caller and the call's thread share; the last of them frees it.
struct TCallShare {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  TBridgeOutcome Outcome;
  std::function<HRESULT()> Call;
  TComPtr<IUnknown> Object;
};

void RunOnItsThread(const std::shared_ptr<TCallShare>& AShare) {
  TBridgeOutcome outcome;
  try {
    outcome.Code = AShare->Call();
    if (Failed(outcome.Code)) outcome.Description = ComErrorDescription(AShare->Object.Get());
  } catch (const std::exception& e) {  // a bridge throws nothing; our own code might
    outcome = {E_UNEXPECTED, e.what()};
  }
  // What the call held goes here, where it was used, before the caller
  // learns the outcome.
  AShare->Call = nullptr;
  AShare->Object.Reset();
  std::lock_guard<std::mutex> guard(AShare->Lock);
  AShare->Outcome = std::move(outcome);
  AShare->Finished = true;
  AShare->Done.notify_all();
}

[[noreturn]] void GiveUp(const std::string& AReason) {
  throw ENError(std::string(kNoServerConnectionMsg) + "\r\r" + AReason, E_ABORT);
}

}  // namespace

std::string NoReplyText(int ASeconds) {
  return "Сервер приложений не ответил за " + std::to_string(ASeconds) + " с (настройка " +
         StallTimeoutName + ").";
}

TBridgeOutcome RunBridgeCall(std::function<HRESULT()> ACall, TComPtr<IUnknown> AObject,
                             std::chrono::milliseconds ALimit, const std::string& ALateText) {
  if (SignalArrived()) GiveUp(kSessionEndsText);
  auto share = std::make_shared<TCallShare>();
  share->Call = std::move(ACall);
  share->Object = std::move(AObject);
  try {
    std::thread([share] { RunOnItsThread(share); }).detach();
  } catch (const std::system_error& e) {
    throw Exception(std::string("Cannot start a thread for the call to the server: ") + e.what());
  }
  const auto deadline = std::chrono::steady_clock::now() + ALimit;
  std::unique_lock<std::mutex> lock(share->Lock);
  while (!share->Finished) {
    if (SignalArrived()) GiveUp(kSessionEndsText);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) GiveUp(ALateText);
    share->Done.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(deadline - now, kSignalLook));
  }
  return std::move(share->Outcome);
}
