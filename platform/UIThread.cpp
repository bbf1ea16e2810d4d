#include "platform/UIThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Exceptions.h"
#include "platform/Presenter.h"
#include "platform/ThreadSafety.h"

namespace platform {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id startThread = std::this_thread::get_id();

TMutex queueLock;
std::deque<std::function<void()>> queue GUARDED_BY(queueLock);
std::function<void(std::exception_ptr)> exceptionHandler GUARDED_BY(queueLock);

void HandleUIException(const std::exception_ptr& error) {
  std::function<void(std::exception_ptr)> handler;
  {
    TMutexLock guard(queueLock);
    handler = exceptionHandler;
  }
  if (handler) return handler(error);
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
  } catch (const std::exception& e) {
    Presenter().MessageBox(e.what(), "", MB_ICONERROR);
  } catch (...) {
    Presenter().MessageBox("Unknown error", "", MB_ICONERROR);
  }
}

void DrainQueue() {
  while (true) {
    std::function<void()> work;
    {
      TMutexLock guard(queueLock);
      if (queue.empty()) return;
      work = std::move(queue.front());
      queue.pop_front();
    }
    try {
      work();
    } catch (...) {
      HandleUIException(std::current_exception());
    }
  }
}

// Work that one thread runs and another waits for: its end, and what it
// raised, handed over under a lock.
class TAwaitedWork {
 public:
  explicit TAwaitedWork(const std::function<void()>& AWork) : FWork(AWork) {}
  // Runs the work on the calling thread, keeps what it raises, and tells the
  // waiter that it has ended.
  void Run() {
    try {
      FWork();
    } catch (...) {
      FError = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(FLock);
    FDone = true;
    FSignal.notify_one();
  }
  // Waits for the end of the work, then raises what the work raised.
  void Wait() {
    {
      std::unique_lock<std::mutex> guard(FLock);
      FSignal.wait(guard, [&] { return FDone; });
    }
    if (FError) std::rethrow_exception(FError);
  }
  // As Wait, calling ABetween every AStep (without the lock) while the work
  // has not ended.
  void Wait(std::chrono::milliseconds AStep, const std::function<void()>& ABetween) {
    {
      std::unique_lock<std::mutex> guard(FLock);
      while (!FSignal.wait_for(guard, AStep, [&] { return FDone; })) {
        guard.unlock();
        ABetween();
        guard.lock();
      }
    }
    if (FError) std::rethrow_exception(FError);
  }

 private:
  const std::function<void()>& FWork;
  std::mutex FLock;
  std::condition_variable FSignal;
  bool FDone = false;
  std::exception_ptr FError;
};

}  // namespace

bool IsUIThread() {
  if (QCoreApplication* app = QCoreApplication::instance())
    return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == startThread;
}

void ProcessPendingMessages() {
  if (!IsUIThread()) return;
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
  // Covers work posted before the application object existed, for which no drain was scheduled.
  DrainQueue();
}

void SetUIExceptionHandler(std::function<void(std::exception_ptr)> handler) {
  TMutexLock guard(queueLock);
  exceptionHandler = std::move(handler);
}

void PostToUIThread(std::function<void()> work) {
  {
    TMutexLock guard(queueLock);
    queue.push_back(std::move(work));
  }
  // With an event loop, have it drain the queue soon; without one, the next
  // ProcessPendingMessages on the UI thread does.
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(app, &DrainQueue, Qt::QueuedConnection);
}

void RunOnUIThreadAndWait(const std::function<void()>& work) {
  if (IsUIThread()) {
    work();
    return;
  }
  TAwaitedWork awaited(work);
  PostToUIThread([&] { awaited.Run(); });
  awaited.Wait();
}

void SleepProcessingMessages(int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!IsUIThread()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  while (true) {
    // Messages are handled at least once, even for 0 milliseconds; with nothing to do, 25
    // milliseconds pass in sleeps of about 10, 10 and 5.
    ProcessPendingMessages();
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(10)));
  }
}

void RunBesideUIThread(const std::function<void()>& work) {
  if (!IsUIThread()) {
    work();
    return;
  }
  TAwaitedWork awaited(work);
  std::thread worker([&] { awaited.Run(); });
  // The worker is joined on every way out.
  struct TJoin {
    std::thread& Worker;
    ~TJoin() { Worker.join(); }
  } join{worker};
  awaited.Wait(std::chrono::milliseconds(20), [] {
    if (QCoreApplication::instance())
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    DrainQueue();
  });
}

}  // namespace platform
