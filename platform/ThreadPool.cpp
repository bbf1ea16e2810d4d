#include "platform/ThreadPool.h"

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace platform {

struct TThreadPool::TState {
  TMutex Lock;
  std::condition_variable_any Ready;
  std::deque<std::shared_ptr<TPoolTask>> Queue GUARDED_BY(Lock);
  int Workers GUARDED_BY(Lock) = 0;
  int Idle GUARDED_BY(Lock) = 0;
  const int MaxWorkers = 64;
};

void TPoolTask::Start() {
  {
    TMutexLock guard(FLock);
    if (FStatus != TTaskStatus::Created) return;
    FStatus = TTaskStatus::Waiting;
  }
  TThreadPool::Default().Queue(shared_from_this());
}

void TPoolTask::Wait() {
  TMutexLock guard(FLock);
  while (!Settled()) FDone.wait(guard);
}

bool TPoolTask::WaitFor(int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  TMutexLock guard(FLock);
  while (!Settled())
    if (FDone.wait_until(guard, deadline) == std::cv_status::timeout) return Settled();
  return true;
}

void TPoolTask::Cancel() {
  TMutexLock guard(FLock);
  FCancelled = true;
}

bool TPoolTask::Cancelled() const {
  TMutexLock guard(FLock);
  return FCancelled;
}

TTaskStatus TPoolTask::Status() const {
  TMutexLock guard(FLock);
  return FStatus;
}

std::exception_ptr TPoolTask::FatalException() const {
  TMutexLock guard(FLock);
  return FException;
}

void TPoolTask::RunOnWorker() {
  {
    TMutexLock guard(FLock);
    FStatus = TTaskStatus::Running;
  }
  std::exception_ptr error;
  try {
    Execute();
  } catch (...) {
    error = std::current_exception();
  }
  {
    TMutexLock guard(FLock);
    FException = error;
    FStatus = error ? TTaskStatus::Exception
                    : (FCancelled ? TTaskStatus::Canceled : TTaskStatus::Completed);
  }
  try {
    ProcessCompleteEvents();
  } catch (...) {
    // The hook is the last thing a task does; nobody is left to tell.
  }
  TMutexLock guard(FLock);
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
  TMutexLock guard(FState->Lock);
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

void TThreadPool::WorkerLoop(const std::shared_ptr<TState>& state) {
  while (true) {
    std::shared_ptr<TPoolTask> task;
    {
      TMutexLock guard(state->Lock);
      ++state->Idle;
      while (state->Queue.empty()) state->Ready.wait(guard);
      --state->Idle;
      task = std::move(state->Queue.front());
      state->Queue.pop_front();
    }
    task->RunOnWorker();
  }
}

}  // namespace platform
