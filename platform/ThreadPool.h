// A small pool of worker threads for tasks that run beside the UI thread
// (the polling of long server jobs). Tasks are reference-counted: the pool
// holds a task until it has run and its completion hook has returned.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>

#include "platform/ThreadSafety.h"

namespace platform {

enum class TTaskStatus { Created, Waiting, Running, Completed, Canceled, Exception };

// One piece of work for the pool. Derived classes give Execute and may
// override ProcessCompleteEvents, which runs on the worker after the task has
// completed (normally, by an exception, or cancelled before it started).
class TPoolTask : public std::enable_shared_from_this<TPoolTask> {
 public:
  virtual ~TPoolTask() = default;

  // Queues the task on the default pool. A task starts once.
  void Start();
  // Blocks until the task has completed and its completion hook has run.
  void Wait();
  // As Wait, for at most the given time; true when the task has finished.
  bool WaitFor(int milliseconds);
  // Marks the task cancelled. The work still runs to its end: Execute decides
  // what a cancellation means by looking at Cancelled().
  void Cancel();
  bool Cancelled() const;
  TTaskStatus Status() const;
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const;

 protected:
  // The work; runs on a worker thread.
  virtual void Execute() = 0;
  // Runs on the worker after completion; the default does nothing.
  virtual void ProcessCompleteEvents() {}

 private:
  friend class TThreadPool;
  void RunOnWorker();
  // True once the task has finished, or when it was never started.
  bool Settled() const REQUIRES(FLock) { return FFinished || FStatus == TTaskStatus::Created; }
  mutable TMutex FLock;
  std::condition_variable_any FDone;
  TTaskStatus FStatus GUARDED_BY(FLock) = TTaskStatus::Created;
  bool FCancelled GUARDED_BY(FLock) = false;
  bool FFinished GUARDED_BY(FLock) = false;  // completion hook has returned
  std::exception_ptr FException GUARDED_BY(FLock);
};

// The pool: as many workers as the machine has cores, at least two; more are
// added while all are busy, up to a limit, so that a waiting task cannot
// starve the others. Workers end with the program.
class TThreadPool {
 public:
  static TThreadPool& Default();
  void Queue(std::shared_ptr<TPoolTask> task);

 private:
  TThreadPool() = default;
  struct TState;
  // state: the thread's own reference, which keeps the state for its life.
  static void WorkerLoop(const std::shared_ptr<TState>& state);
  std::shared_ptr<TState> FState;
};

}  // namespace platform
