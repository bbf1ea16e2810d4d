// Calls into the CORBA bridge bounded in time: each runs on a thread of its
// own while the caller waits for it at most the stall time-out, and gives up
// at once when the session ends (SIGTERM, SIGHUP), so that a bridge that
// never answers cannot hold the program, whichever bridge it is. A call given
// up on runs on until the bridge returns; it owns everything it uses, so
// nothing is freed under it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/ComObj.h"

// The outcome of a bridge call: its result code and, for a failure, the
// description the bridge left for it (on the thread that made the call).
struct TBridgeOutcome {
  platform::HRESULT Code = platform::S_OK;
  std::string Description;
};

// Runs ACall on a new thread and, when it fails, takes the description from
// AObject there. Waits for it at most ALimit. Fails with ENError E_ABORT
// ("Нет соединения с сервером приложений.", two carriage returns and
// ALateText) when it has not returned by then, or (with kSessionEndsText)
// when the end of the session is signalled before or meanwhile
// (platform::SignalArrived, looked at every 100 ms); with Exception when no
// thread can be started. ACall must own (capture by value) all it uses. Any
// thread.
TBridgeOutcome RunBridgeCall(std::function<platform::HRESULT()> ACall,
                             platform::TComPtr<platform::IUnknown> AObject,
                             std::chrono::milliseconds ALimit, const std::string& ALateText);

// The reason of a call given up on after the stall time-out of ASeconds.
std::string NoReplyText(int ASeconds);
