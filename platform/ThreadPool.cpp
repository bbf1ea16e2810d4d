/*
 * Runs queued tasks on detached worker threads, started on demand when the queue outgrows the idle
 * workers, up to MaxWorkers. Start hands a task to Queue, WorkerLoop takes tasks out in order, and
 * RunOnWorker carries each through Execute, its final status and the completion hook before waking
 * the waiters. A task's fields are guarded by its own FLock, the queue and the worker counts by
 * the Lock of TState.
 */
#include "platform/ThreadPool.h"

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace platform {

struct TThreadPool::TState {
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<std::shared_ptr<TPoolTask>> Queue;
  int Workers = 0;
  int Idle = 0;
  int MaxWorkers = 64;
};

void TPoolTask::Start() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FStatus != TTaskStatus::Created) return;
    FStatus = TTaskStatus::Waiting;
  }
  // Called after the status has become Waiting and FLock is released, so a worker that takes the
  // task at once sets Running last. The task must be owned by a shared_ptr.
  TThreadPool::Default().Queue(shared_from_this());
}

void TPoolTask::Wait() {
  std::unique_lock<std::mutex> guard(FLock);
  // A task not yet started ends the wait at once, since no worker is going to finish it.
  FDone.wait(guard, [this] { return FFinished || FStatus == TTaskStatus::Created; });
}

bool TPoolTask::WaitFor(int milliseconds) {
  std::unique_lock<std::mutex> guard(FLock);
  return FDone.wait_for(guard, std::chrono::milliseconds(milliseconds),
                        [this] { return FFinished || FStatus == TTaskStatus::Created; });
}

void TPoolTask::Cancel() {
  std::lock_guard<std::mutex> guard(FLock);
  FCancelled = true;
}

bool TPoolTask::Cancelled() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FCancelled;
}

TTaskStatus TPoolTask::Status() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FStatus;
}

std::exception_ptr TPoolTask::FatalException() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FException;
}

void TPoolTask::RunOnWorker() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStatus = TTaskStatus::Running;
  }
  std::exception_ptr error;
  try {
    Execute();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> guard(FLock);
    FException = error;
    // An exception outranks a cancellation. The status is set before the hook runs, so it may read
    // Completed while Wait still blocks.
    FStatus = error ? TTaskStatus::Exception
                    : (FCancelled ? TTaskStatus::Canceled : TTaskStatus::Completed);
  }
  try {
    ProcessCompleteEvents();
  } catch (...) {
    // The hook is the last thing a task does; nobody is left to tell.
  }
  std::lock_guard<std::mutex> guard(FLock);
  FFinished = true;
  FDone.notify_all();
}

TThreadPool& TThreadPool::Default() {
  static TThreadPool* pool = [] {
    auto* p = new TThreadPool();  // workers may outlive static destruction
    p->FState = std::make_shared<TState>();
    return p;
  }();
  return *pool;
}

void TThreadPool::Queue(std::shared_ptr<TPoolTask> task) {
  std::lock_guard<std::mutex> guard(FState->Lock);
  // With one idle worker, a first task gives 1 > 1 and only notifies; a second one queued before
  // that worker wakes gives 2 > 1 and starts a thread.
  FState->Queue.push_back(std::move(task));
  // Idle workers stay counted until they wake and take a task, so compare
  // them with all the tasks still queued: one idle worker woken for an
  // earlier task must not be counted for this one too.
  if (FState->Queue.size() > static_cast<size_t>(FState->Idle) &&
      FState->Workers < FState->MaxWorkers) {
    ++FState->Workers;
    std::thread(WorkerLoop, FState).detach();
  } else {
    FState->Ready.notify_one();
  }
}

void TThreadPool::WorkerLoop(std::shared_ptr<TState> state) {
  while (true) {
    std::shared_ptr<TPoolTask> task;
    {
      std::unique_lock<std::mutex> guard(state->Lock);
      ++state->Idle;
      state->Ready.wait(guard, [&] { return !state->Queue.empty(); });
      --state->Idle;
      task = std::move(state->Queue.front());
      state->Queue.pop_front();
    }
    task->RunOnWorker();
  }
}

}  // namespace platform
