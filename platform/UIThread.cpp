#include "platform/UIThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Static initialisation runs on the thread that starts the program.
const std::thread::id startThread = std::this_thread::get_id();

std::mutex queueLock;
std::deque<std::function<void()>> queue;

void DrainQueue() {
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      if (queue.empty()) return;
      work = std::move(queue.front());
      queue.pop_front();
    }
    work();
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

void PostToUIThread(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(queueLock);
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

}  // namespace platform
