/*
 * Runs server tasks on worker threads and hands their results to the taking thread. Send wraps a
 * document in a job and queues it; a worker runs it and moves it to the finished list, where the
 * Take methods pick it up, check it and either return it, raise its error or queue it again. The
 * lists, the pending count and the stop flag are shared under one lock, while the redo history is
 * used without it and so belongs to the thread that sends and takes.
 */
#include "tasks/NServerTaskQueue.h"

#include <algorithm>
#include <chrono>

#include "common/NXMLUtils.h"
#include "errors/NError.h"
#include "jobs/NServerJobs.h"
#include "jobs/NServerResult.h"
#include "platform/Exceptions.h"
#include "platform/UIThread.h"

namespace {

// How long the UI thread waits for a finished task before it lets the
// window messages in.
constexpr auto kMessageStep = std::chrono::milliseconds(20);

}  // namespace

// The clamp comes before the cast: a width of -1 becomes 1, where a direct cast to size_t would
// give a huge number.
TNServerTaskQueue::TNServerTaskQueue(INServerJobSession& ASession, int AWidth)
    : FSession(ASession), FWidth(static_cast<size_t>(std::max(AWidth, 1))) {}

TNServerTaskQueue::~TNServerTaskQueue() {
  {
    // The lock is released before the joins, because a worker needs it to see FStop; joining while
    // holding it would deadlock.
    platform::TMutexLock guard(FLock);
    FStop = true;
    FToSend.clear();
  }
  FWork.notify_all();
  for (std::thread& worker : FWorkers) worker.join();
}

void TNServerTaskQueue::Send(uint64_t ATag, const std::string& ATaskXML) {
  TItem item;
  item.Tag = ATag;
  // Parsed before the count is raised, so a text that is no document throws and leaves nothing
  // pending.
  item.Job = NewServerJob(&FSession, LoadXMLRoot(ATaskXML));
  item.Epoch = FEpoch;
  {
    platform::TMutexLock guard(FLock);
    ++FPending;
  }
  Queue(std::move(item));
}

size_t TNServerTaskQueue::Pending() const {
  platform::TMutexLock guard(FLock);
  return FPending;
}

void TNServerTaskQueue::Queue(TItem AItem) {
  {
    // The task is already in FPending here, also when it is sent again. With width 4, one worker,
    // three pending and one finished, 1 < 4 and 1 < 3 - 1 hold, so a second worker starts.
    platform::TMutexLock guard(FLock);
    FToSend.push_back(std::move(AItem));
    // A worker per task in flight, up to the width; they stay for the queue's life.
    if (FWorkers.size() < FWidth && FWorkers.size() < FPending - FFinished.size())
      FWorkers.emplace_back([this] { Work(); });
  }
  FWork.notify_one();
}

void TNServerTaskQueue::Work() {
  for (;;) {
    TItem item;
    {
      platform::TMutexLock lock(FLock);
      while (!FStop && FToSend.empty()) FWork.wait(lock);
      // Stop wins over queued work, so a worker woken by the destructor takes no further task.
      if (FStop) return;
      item = std::move(FToSend.front());
      FToSend.pop_front();
    }
    try {
      // Sent, and polled when it runs long, here; the result is checked by Take.
      item.Job->Run(true, [](const std::shared_ptr<INServerJob>&, bool&) {});
    } catch (const std::exception& e) {
      // An exception leaving a thread function would end the process. As error text in the job it
      // reaches the taking thread and is found by CheckJobResult.
      item.Job->SetResultData(ExceptionToErrorText(e));
    } catch (...) {
      item.Job->SetResultData(ExceptionToErrorText(platform::Exception("Unknown failure")));
    }
    {
      platform::TMutexLock guard(FLock);
      if (FStop) return;
      FFinished.push_back(std::move(item));
    }
    FDone.notify_one();
  }
}

// Callers check Pending first: with nothing under way, this would wait without end.
TNServerTaskQueue::TItem TNServerTaskQueue::NextFinished() {
  const bool ui = platform::IsUIThread();
  // On the UI thread the window messages are let in at least every step,
  // also while results keep coming: the windows paint all along.
  if (ui && std::chrono::steady_clock::now() - FMessagesAt >= kMessageStep) {
    platform::ProcessPendingMessages();
    FMessagesAt = std::chrono::steady_clock::now();
  }
  platform::TMutexLock lock(FLock);
  for (;;) {
    if (!FFinished.empty()) {
      TItem item = std::move(FFinished.front());
      FFinished.pop_front();
      return item;
    }
    if (!ui) {
      FDone.wait(lock);
      continue;
    }
    // A result that came meanwhile is taken; else the messages are let in.
    FDone.wait_for(lock, kMessageStep);
    if (!FFinished.empty()) continue;
    // Workers need the lock to deliver results, so it is not held while window messages run.
    lock.unlock();
    platform::ProcessPendingMessages();
    FMessagesAt = std::chrono::steady_clock::now();
    lock.lock();
  }
}

// Two tasks sent at epoch 0 fail with the same code. The redo for the first is stored as epoch 1,
// and 1 > 0 answers for the second too. If the first, resent at epoch 1, fails again, 1 > 1 is
// false and the handlers are asked anew.
bool TNServerTaskQueue::RedoAnswered(int32_t ACode, uint64_t AEpoch) const {
  return std::any_of(FRedos.begin(), FRedos.end(),
                     [&](const auto& redo) { return redo.first > AEpoch && redo.second == ACode; });
}

std::string TNServerTaskQueue::Take(uint64_t& ATag) {
  std::string result;
  bool lost = false;
  // The returned bool can be ignored: without AHow a failure is either resolved to true or raised.
  TakeResult(ATag, result, nullptr, lost);
  return result;
}

bool TNServerTaskQueue::TakeUnlessLost(uint64_t& ATag, std::string& AResult,
                                       const std::function<bool(uint64_t)>& AQuiet) {
  const std::function<TFailure(uint64_t)> how = [&](uint64_t ATaskTag) {
    return AQuiet(ATaskTag) ? TFailure::QuietIfLost : TFailure::Handle;
  };
  bool lost = false;
  // The lost flag is dropped because with these two choices false already means a lost connection.
  return TakeResult(ATag, AResult, &how, lost);
}

bool TNServerTaskQueue::TakeUnless(uint64_t& ATag, std::string& AResult,
                                   const std::function<TFailure(uint64_t)>& AHow, bool& ALost) {
  return TakeResult(ATag, AResult, &AHow, ALost);
}

bool TNServerTaskQueue::TakeResult(uint64_t& ATag, std::string& AResult,
                                   const std::function<TFailure(uint64_t)>* AHow, bool& ALost) {
  ALost = false;
  if (Pending() == 0) throw platform::Exception("No server task is pending");
  AResult.clear();
  for (;;) {
    TItem item = NextFinished();
    ATag = item.Tag;
    // The result leaves the queue unless it is sent again below.
    struct TTaken {
      // The destructor also runs when a handler raises the error, so a failed task still leaves
      // the pending count.
      TNServerTaskQueue& Queue;
      bool Again = false;
      ~TTaken() {
        if (Again) return;
        platform::TMutexLock guard(Queue.FLock);
        --Queue.FPending;
      }
    } taken{*this};
    std::shared_ptr<INServerError> error;
    const TFailure how = AHow ? (*AHow)(item.Tag) : TFailure::Handle;
    if (how == TFailure::Quiet) {
      try {
        // An exception from the check counts as a quiet failure too, with ALost left false.
        CheckJobResult(*item.Job, error);
      } catch (const std::exception&) {
        return false;
      }
      if (!error || error->GetHandled()) return AResult = item.Job->TakeResultData(), true;
      ALost = error->GetCode() == E_ABORT;
      return false;
    }
    CheckJobResult(*item.Job, error);
    if (!error || error->GetHandled()) return AResult = item.Job->TakeResultData(), true;
    // Tested before the redo history, so such a task is not sent again even when a redo of the
    // same code was already granted.
    if (how == TFailure::QuietIfLost && error->GetCode() == E_ABORT) return ALost = true, false;
    bool redo = RedoAnswered(error->GetCode(), item.Epoch);
    if (!redo) {
      error->HandleError(item.Job, redo, true);
      if (!redo) return AResult = item.Job->TakeResultData(), true;  // handled without raising
      // The epoch is raised first, so the entry covers tasks sent before this answer and not the
      // ones sent from now on.
      FRedos.emplace_back(++FEpoch, error->GetCode());
    }
    item.Epoch = FEpoch;
    taken.Again = true;
    Queue(std::move(item));
  }
}

bool TNServerTaskQueue::TakeQuietly(uint64_t& ATag, std::string& AResult) {
  if (Pending() == 0) throw platform::Exception("No server task is pending");
  TItem item = NextFinished();
  ATag = item.Tag;
  {
    // Counted out before the check, so each outcome below leaves the task taken.
    platform::TMutexLock guard(FLock);
    --FPending;
  }
  std::shared_ptr<INServerError> error;
  AResult.clear();
  try {
    CheckJobResult(*item.Job, error);
  } catch (const std::exception&) {
    return false;
  }
  // Stricter than TakeResult: an error already marked as handled still counts as a failure here.
  if (error) return false;
  AResult = item.Job->TakeResultData();
  return true;
}

void TNServerTaskQueue::DropUnsent() {
  platform::TMutexLock guard(FLock);
  // Tasks in flight or finished stay: with five pending and two unsent, three are left to take.
  // Tasks waiting to be sent again are dropped as well.
  FPending -= FToSend.size();
  FToSend.clear();
}
