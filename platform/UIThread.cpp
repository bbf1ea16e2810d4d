#include "platform/UIThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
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

}  // namespace

bool IsUIThread() {
  if (QCoreApplication* app = QCoreApplication::instance())
    return QThread::currentThread() == app->thread();
  return std::this_thread::get_id() == startThread;
}

void ProcessPendingMessages() {
  if (!IsUIThread()) return;
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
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
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  std::exception_ptr error;
  PostToUIThread([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(doneLock);
    done = true;
    doneSignal.notify_one();
  });
  std::unique_lock<std::mutex> guard(doneLock);
  doneSignal.wait(guard, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void SleepProcessingMessages(int milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  if (!IsUIThread()) {
    std::this_thread::sleep_until(deadline);
    return;
  }
  while (true) {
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
  std::mutex doneLock;
  std::condition_variable doneSignal;
  bool done = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> guard(doneLock);
    done = true;
    doneSignal.notify_one();
  });
  {
    // The worker is joined on every way out, after the lock is let go.
    struct TJoin {
      std::thread& Worker;
      ~TJoin() { Worker.join(); }
    } join{worker};
    std::unique_lock<std::mutex> guard(doneLock);
    while (!doneSignal.wait_for(guard, std::chrono::milliseconds(20), [&] { return done; })) {
      guard.unlock();
      if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      DrainQueue();
      guard.lock();
    }
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace platform
