#include "platform/SignalWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/UIThread.h"

namespace platform {

namespace {

// The write end of the pipe of the watch in force; -1 when none.
std::atomic<int> wakeFd{-1};
// Set by the handler; cleared when the watch goes.
std::atomic<bool> arrived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int signal) {
  const int savedErrno = errno;
  arrived.store(true);
  const int fd = wakeFd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe loses the byte: the signals already waiting wake the loop.
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

TDescriptorWatch::TDescriptorWatch(int fd, std::function<void()> handler)
    : FNotifier(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read)) {
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [handler = std::move(handler)] {
    // No exception may cross Qt's event dispatch: it goes to the program's
    // handler of UI-thread errors instead.
    try {
      handler();
    } catch (...) {
      PostToUIThread([error = std::current_exception()] { std::rethrow_exception(error); });
    }
  });
}

TDescriptorWatch::~TDescriptorWatch() = default;

struct TSignalWatch::TSaved {
  struct sigaction Action;
};

TSignalWatch::TSignalWatch(const std::vector<int>& signalNumbers, std::function<void(int)> handler)
    : FSignals(signalNumbers), FHandler(std::move(handler)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) RaiseLastOSError("Cannot create a pipe");
  int expected = -1;
  if (!wakeFd.compare_exchange_strong(expected, fds[1])) {
    close(fds[0]);
    close(fds[1]);
    throw Exception("A signal watch exists already");
  }
  FRead = fds[0];
  FWatch = std::make_unique<TDescriptorWatch>(FRead, [this] { Drain(); });
  for (int signal : FSignals) {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    auto saved = std::make_unique<TSaved>();
    sigaction(signal, &action, &saved->Action);
    FSaved.push_back(std::move(saved));
  }
}

TSignalWatch::~TSignalWatch() {
  for (size_t i = 0; i < FSignals.size(); ++i) sigaction(FSignals[i], &FSaved[i]->Action, nullptr);
  const int writeFd = wakeFd.exchange(-1);
  arrived.store(false);
  FWatch.reset();
  close(FRead);
  close(writeFd);
}

bool SignalArrived() noexcept { return arrived.load(); }

void TSignalWatch::Drain() {
  unsigned char buffer[64];
  ssize_t n;
  while ((n = read(FRead, buffer, sizeof buffer)) > 0)
    for (ssize_t i = 0; i < n; ++i) FHandler(buffer[i]);
}

}  // namespace platform
