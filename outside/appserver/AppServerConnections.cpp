/*
 * Counts the HTTP connections and gives each a thread, with limits and socket settings to match.
 * The accepting thread calls enqueue, which blocks in Open at the limit, and the serving thread
 * calls Close at the end. TConnectionFigures must outlive the server and its detached threads,
 * since both hold references to it.
 */
#include "outside/appserver/AppServerConnections.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace {

// The socket the library made last for listening.
std::atomic<int> ListeningSocket{-1};

}  // namespace

void TConnectionFigures::Open(size_t AMax) {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [&] { return FOpen < AMax; });
  ++FOpen;
  ++FAccepted;
  if (FOpen > FPeak) FPeak = FOpen;
}

void TConnectionFigures::Close() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    --FOpen;
  }
  // Open and WaitAllClosed wait on the same condition for different things; waking just one waiter
  // could pick the wrong one.
  FChanged.notify_all();
}

void TConnectionFigures::WaitAllClosed() {
  std::unique_lock<std::mutex> lock(FLock);
  FChanged.wait(lock, [&] { return FOpen == 0; });
}

std::string TConnectionFigures::Text(bool AResetPeak) {
  std::lock_guard<std::mutex> lock(FLock);
  const std::string text = "open=" + std::to_string(FOpen) + "\tpeak=" + std::to_string(FPeak) +
                           "\taccepted=" + std::to_string(FAccepted);
  if (AResetPeak) FPeak = FOpen;
  return text;
}

void TConnectionThreads::enqueue(std::function<void()> AServe) {
  // Counted before the thread starts, so that shutdown cannot overlook a connection about to be
  // served.
  FFigures.Open(kMaxOpenConnections);
  auto serve = [&figures = FFigures, AServe = std::move(AServe)] {
    AServe();
    figures.Close();
  };
  try {
    // The thread gets a copy; serve stays usable for the fallback below.
    std::thread(serve).detach();
  } catch (const std::system_error&) {
    // No thread to be had: this connection is served here, and the next
    // ones wait in the backlog meanwhile.
    serve();
  }
}

void TConnectionThreads::shutdown() { FFigures.WaitAllClosed(); }

void SetUpConnections(httplib::Server& AServer, TConnectionFigures& AFigures) {
  AServer.new_task_queue = [&AFigures] { return new TConnectionThreads(AFigures); };
  AServer.set_keep_alive_timeout(kIdleConnectionSeconds);
  AServer.set_keep_alive_max_count(1000000);
  AServer.set_socket_options([](socket_t ASocket) {
    int yes = 1;
    setsockopt(ASocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ListeningSocket = ASocket;
  });
}

bool WidenBacklog() {
  const int socket = ListeningSocket;
  int listening = 0;
  socklen_t size = sizeof listening;
  // The stored number may be closed or reused by now, so the socket must prove to be listening.
  if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
      !listening)
    return false;
  return listen(socket, kListenBacklog) == 0;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}
