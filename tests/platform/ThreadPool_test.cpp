/*
 * Runs lambdas as pool tasks and checks what their owner sees: the thread used, the status after
 * success, an exception or a cancel, and whether the pool grows under load. The task class records
 * whether its completion hook ran after the work, and the tests read these records once Wait has
 * returned.
 */
#include "platform/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace platform;

namespace {

class TLambdaTask : public TPoolTask {
 public:
  explicit TLambdaTask(std::function<void(TLambdaTask&)> work) : FWork(std::move(work)) {}
  std::atomic<bool> HookRan = false;
  std::atomic<bool> WorkDoneBeforeHook = false;
  std::atomic<bool> WorkDone = false;
  // Not atomic, unlike the flags: the worker writes it and the owner may read it only after Wait.
  std::thread::id Thread;

 protected:
  void Execute() override {
    Thread = std::this_thread::get_id();
    FWork(*this);
    // Skipped when the work throws, which is why the hook below also accepts the Exception status
    // as an end of the work.
    WorkDone = true;
  }
  void ProcessCompleteEvents() override {
    WorkDoneBeforeHook = WorkDone.load() || Status() == TTaskStatus::Exception;
    HookRan = true;
  }

 private:
  std::function<void(TLambdaTask&)> FWork;
};

TEST(ThreadPool, TaskRunsOnAWorkerAndWaitSeesItsHookDone) {
  auto task = std::make_shared<TLambdaTask>([](TLambdaTask&) {});
  task->Start();
  task->Wait();
  EXPECT_NE(task->Thread, std::this_thread::get_id());
  EXPECT_TRUE(task->HookRan);
  EXPECT_TRUE(task->WorkDoneBeforeHook);
  EXPECT_EQ(task->Status(), TTaskStatus::Completed);
}

TEST(ThreadPool, ExceptionIsKeptForTheOwner) {
  auto task = std::make_shared<TLambdaTask>([](TLambdaTask&) { throw std::runtime_error("boom"); });
  task->Start();
  // Wait returns normally although the work threw; the owner finds the exception through
  // FatalException.
  task->Wait();
  EXPECT_EQ(task->Status(), TTaskStatus::Exception);
  ASSERT_TRUE(task->FatalException());
  EXPECT_THROW(std::rethrow_exception(task->FatalException()), std::runtime_error);
  EXPECT_TRUE(task->HookRan);
}

TEST(ThreadPool, CancelledWorkStillRunsAndDecides) {
  std::atomic<bool> release = false;
  auto task = std::make_shared<TLambdaTask>([&](TLambdaTask&) {
    while (!release) std::this_thread::yield();
  });
  task->Start();
  task->Cancel();
  // The work never looks at the cancel, so it is still spinning and the wait runs out after 20 ms.
  EXPECT_FALSE(task->WaitFor(20));
  release = true;
  task->Wait();
  EXPECT_TRUE(task->Cancelled());
  EXPECT_TRUE(task->WorkDone);
  // The work ran to its end, yet the status reports the cancel and not Completed.
  EXPECT_EQ(task->Status(), TTaskStatus::Canceled);
}

// Tasks that wait for each other must not starve: the pool grows while all
// its workers are busy.
TEST(ThreadPool, BusyWorkersDoNotStarveLaterTasks) {
  // Leave a worker idle first: tasks queued in a burst must not all be
  // handed to it.
  auto warmUp = std::make_shared<TLambdaTask>([](TLambdaTask&) {});
  warmUp->Start();
  warmUp->Wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int count = 12;
  std::atomic<int> arrived = 0, metAll = 0;
  std::vector<std::shared_ptr<TLambdaTask>> tasks;
  for (int i = 0; i < count; ++i) {
    // A task keeps its worker until all 12 have arrived. With fewer workers the early tasks would
    // spin to their deadline and metAll would stay below 12. The counters are captured by
    // reference, so every task must be waited for before they go out of scope.
    tasks.push_back(std::make_shared<TLambdaTask>([&](TLambdaTask&) {
      ++arrived;
      // Each waits for all; a starved task fails the test instead of hanging it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (arrived < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      if (arrived == count) ++metAll;
    }));
    tasks.back()->Start();
  }
  for (auto& task : tasks) task->Wait();
  EXPECT_EQ(metAll, count) << "tasks ran one after another, not side by side";
}

}  // namespace
