// The connections of the reference server's HTTP front end: a thread for
// each connection, for as long as it lasts (a keep-alive connection waits
// for its next request on its own thread and holds up no other client), a
// listening socket with a real backlog, and the figures of the connections
// that GET /stats reports. Many workstations start their updates at once
// (each with several connections): none of them may be refused or kept
// waiting for another's idle connection.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

// How many connections may be open at once; the next one waits in the
// listening socket's backlog until one ends.
inline constexpr size_t kMaxOpenConnections = 4096;
// The backlog asked for the listening socket (the kernel may give less).
inline constexpr int kListenBacklog = 4096;
// Seconds an idle keep-alive connection is kept before the server closes it.
inline constexpr time_t kIdleConnectionSeconds = 5;

// The figures of the connections. Thread-safe.
class TConnectionFigures {
 public:
  // Counts a new connection, waiting while AMax are open.
  void Open(size_t AMax);
  // Counts the end of one.
  void Close();
  // Waits until no connection is open.
  void WaitAllClosed();
  // "open=<n>\tpeak=<n>\taccepted=<n>": open now, the most open at once
  // since the start (or the last reset), accepted in all. With AResetPeak
  // the peak starts again from the connections open now.
  std::string Text(bool AResetPeak);

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FOpen = 0, FPeak = 0, FAccepted = 0;
};

// The HTTP server's task queue: each task (one accepted connection, served
// until it closes) runs on a thread of its own.
class TConnectionThreads : public httplib::TaskQueue {
 public:
  explicit TConnectionThreads(TConnectionFigures& AFigures) : FFigures(AFigures) {}
  // Starts AServe on a new thread (on the caller's thread when no thread
  // can be made), after waiting while kMaxOpenConnections are open.
  void enqueue(std::function<void()> AServe) override;
  // Waits until every connection has ended.
  void shutdown() override;

 private:
  TConnectionFigures& FFigures;
};

// Sets up AServer's connections: a thread each (counted in AFigures), idle
// ones closed after kIdleConnectionSeconds, and a listening socket that
// takes SO_REUSEADDR. Call before binding.
void SetUpConnections(httplib::Server& AServer, TConnectionFigures& AFigures);

// Gives the socket SetUpConnections saw bound the backlog kListenBacklog
// (the library listens with a small one of its own; a listening socket
// takes a new backlog from a second listen()). Call after binding; false
// when there is no such socket or listen() fails.
bool WidenBacklog();

// Raises the process's limit of open files to its hard limit, so that many
// connections and the files they read fit.
void RaiseOpenFileLimit();
