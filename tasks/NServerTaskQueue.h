// Task documents of one session with several of them in flight at once. Each
// task is sent (and, when the server runs it as a long job, waited for) on a
// worker thread of the queue; its result is checked and offered to the error
// handlers on the thread that takes it, exactly as a task that is executed
// and waited for (INServerTask::Exec). Every worker has an exchange of its own
// in progress, so a transport that gives concurrent calls their own
// connections carries them on as many connections.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/NServerIntf.Jobs.h"
#include "platform/ThreadSafety.h"

class TNServerTaskQueue {
 public:
  // A queue of tasks of ASession (not owned; it must outlive the queue) with
  // up to AWidth of them in flight (at least one).
  TNServerTaskQueue(INServerJobSession& ASession, int AWidth);
  // Sends nothing more and waits for the exchanges in progress to end; their
  // results are dropped.
  ~TNServerTaskQueue();
  TNServerTaskQueue(const TNServerTaskQueue&) = delete;
  TNServerTaskQueue& operator=(const TNServerTaskQueue&) = delete;

  // Queues the task document (its XML text) under the caller's tag; it is
  // sent as soon as fewer than the width are in flight. Fails as
  // LoadXMLRoot for a text that is no document.
  void Send(uint64_t ATag, const std::string& ATaskXML);
  // The tasks queued or in flight whose results have not been taken.
  size_t Pending() const;
  // Waits for the next task to finish, in the order they finish (processing
  // the UI thread's messages meanwhile when called there), sets ATag to its
  // tag and returns its result text. A server error is offered to the error
  // handlers; a redo they ask for sends the task again and waits on, as does
  // a failure of the same code of a task sent before that redo was asked for
  // (one question answers for the exchanges that failed together). Fails
  // with the error the handlers leave (ENError, or the silent EAbort when
  // they dealt with it), ATag naming its task; with platform::Exception when
  // nothing is pending.
  std::string Take(uint64_t& ATag);
  // As Take, but a task whose exchange lost the connection to the server
  // (the E_ABORT error of a connection refused, reset, closed or timed out)
  // and for whose tag AQuiet says so is neither offered to the error
  // handlers nor raised: false, ATag naming it (it has left the queue) and
  // AResult empty; true with the result otherwise.
  bool TakeUnlessLost(uint64_t& ATag, std::string& AResult,
                      const std::function<bool(uint64_t)>& AQuiet);
  // What a failure of a task does when it is taken: offered to the error
  // handlers (Handle), taken quietly only when it lost the connection to the
  // server (QuietIfLost, as TakeUnlessLost), or taken quietly whatever it was
  // (Quiet: a task whose result may no longer be wanted).
  enum class TFailure { Handle, QuietIfLost, Quiet };
  // As Take, AHow telling for each task's tag how its failure is taken: a
  // failure taken quietly returns false, ATag naming the task (it has left
  // the queue), AResult empty and ALost telling whether it lost the
  // connection; true with the result otherwise.
  bool TakeUnless(uint64_t& ATag, std::string& AResult,
                  const std::function<TFailure(uint64_t)>& AHow, bool& ALost);
  // Drops the tasks queued and not yet sent.
  void DropUnsent();
  // As Take, without the error handlers and without sending anything again:
  // false (ATag set, AResult empty) for a task that failed.
  bool TakeQuietly(uint64_t& ATag, std::string& AResult);

 private:
  struct TItem {
    uint64_t Tag = 0;
    std::shared_ptr<INServerJob> Job;
    uint64_t Epoch = 0;  // of the redo questions answered when it was sent
  };
  void Work();
  void Queue(TItem AItem);
  TItem NextFinished();
  // True when a failure of code ACode of a task sent at AEpoch is answered by
  // a redo asked for since.
  bool RedoAnswered(int32_t ACode, uint64_t AEpoch) const;
  // Take (no AHow), TakeUnlessLost and TakeUnless.
  bool TakeResult(uint64_t& ATag, std::string& AResult,
                  const std::function<TFailure(uint64_t)>* AHow, bool& ALost);

  INServerJobSession& FSession;
  const size_t FWidth;
  mutable platform::TMutex FLock;  // guards the lists, the count and FStop
  std::condition_variable_any FWork, FDone;
  std::deque<TItem> FToSend GUARDED_BY(FLock);
  std::deque<TItem> FFinished GUARDED_BY(FLock);
  size_t FPending GUARDED_BY(FLock) = 0;  // queued, in flight or finished, not taken
  bool FStop GUARDED_BY(FLock) = false;
  // The workers, started under the lock (main thread only; joined at the end).
  std::vector<std::thread> FWorkers;
  // Redo questions answered: the epoch and the error code of each (main thread).
  uint64_t FEpoch = 0;
  std::vector<std::pair<uint64_t, int32_t>> FRedos;
  // When the taking thread (the UI thread) last let the window messages in.
  std::chrono::steady_clock::time_point FMessagesAt = std::chrono::steady_clock::now();
};
