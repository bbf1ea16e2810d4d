// Waking the UI thread: a descriptor watched from the Qt event loop, and
// signals turned into work of the UI thread. A signal handler only writes the
// signal's number into a pipe; the program's handler then runs on the UI
// thread, from the event loop or from ProcessPendingMessages, where it may
// log, close windows and end the loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace platform {

// Calls the handler on the UI thread whenever the descriptor is readable,
// until the object goes; an exception of the handler goes to the program's
// handler of UI-thread errors (SetUIExceptionHandler). Needs the Qt application object; create and
// destroy it on the UI thread. The descriptor stays the caller's.
class TDescriptorWatch {
 public:
  TDescriptorWatch(int fd, std::function<void()> handler);
  ~TDescriptorWatch();
  TDescriptorWatch(const TDescriptorWatch&) = delete;
  TDescriptorWatch& operator=(const TDescriptorWatch&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> FNotifier;
};

// While it lives, the signals run the handler (with the signal's number) on
// the UI thread instead of their usual action. One watch at a time in the
// process; the signals' previous actions come back when it goes. Needs the Qt
// application object; create and destroy it on the UI thread. Fails with
// EOSError when the pipe cannot be made and with Exception when a watch
// exists already.
class TSignalWatch {
 public:
  TSignalWatch(const std::vector<int>& signalNumbers, std::function<void(int)> handler);
  ~TSignalWatch();
  TSignalWatch(const TSignalWatch&) = delete;
  TSignalWatch& operator=(const TSignalWatch&) = delete;

 private:
  void Drain();
  struct TSaved;
  std::vector<int> FSignals;
  std::vector<std::unique_ptr<TSaved>> FSaved;
  std::function<void(int)> FHandler;
  std::unique_ptr<TDescriptorWatch> FWatch;
  int FRead = -1;
};

// True from the moment a watched signal arrives until its watch goes. It is
// set in the signal handler itself, so work that blocks the UI thread (an
// exchange with a server, say) and keeps the loop from running the program's
// handler can still see that the session is ending and stop. Any thread.
bool SignalArrived() noexcept;

}  // namespace platform
