// The second question to a TLS 1.3 server about our certificate. Under TLS
// 1.3 the client's handshake ends before the server has looked at the
// client's certificate; a server that refuses it says so with an alert and
// closes, and when the call's request reaches the closed connection first,
// the connection is reset and the alert is lost with it. A connection of
// our own that sends nothing reads the verdict for sure.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "outside/orblink/OrbSslChecks.h"

namespace orblink {
namespace {

using TClock = std::chrono::steady_clock;

int MillisecondsLeft(TClock::time_point ADeadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int ASocket, short AEvents, TClock::time_point ADeadline) {
  pollfd entry{ASocket, AEvents, 0};
  return poll(&entry, 1, MillisecondsLeft(ADeadline)) == 1;
}

// A non-blocking socket connected to the host's first address that takes
// the connection; -1 for none.
int Connect(const std::string& AHost, uint16_t APort, TClock::time_point ADeadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(AHost.c_str(), std::to_string(APort).c_str(), &hints, &found) != 0) return -1;
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    if ((connect(fd, a->ai_addr, a->ai_addrlen) == 0 ||
         (errno == EINPROGRESS && WaitFor(fd, POLLOUT, ADeadline) &&
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)))
      return fd;
    close(fd);
  }
  return -1;
}

// Drives a non-blocking TLS step until it is done (true) or fails.
template <class F>
bool Drive(SSL* ASsl, int ASocket, TClock::time_point ADeadline, F AStep) {
  while (true) {
    const int result = AStep();
    if (result > 0) return true;
    const int error = SSL_get_error(ASsl, result);
    const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    if (!events || !WaitFor(ASocket, events, ADeadline)) return false;
  }
}

}  // namespace

void ProbeCertificateVerdict(SSL_CTX* AContext, const std::string& AHost, uint16_t APort,
                             int AWaitMs) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(AWaitMs);
  const int fd = Connect(AHost, APort, deadline);
  if (fd < 0) return;
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(AContext), SSL_free);
  if (ssl && SSL_set_fd(ssl.get(), fd) == 1 &&
      Drive(ssl.get(), fd, deadline, [&] { return SSL_connect(ssl.get()); })) {
    // Nothing is sent: the server's first records are its verdict, a
    // session ticket when it took the certificate, else an alert (which the
    // context's callbacks note).
    char byte = 0;
    Drive(ssl.get(), fd, deadline, [&] {
      const int read = SSL_read(ssl.get(), &byte, 1);
      const SSL_SESSION* session = SSL_get0_session(ssl.get());
      return read > 0 || (session && SSL_SESSION_has_ticket(session)) ? 1 : read;
    });
  }
  close(fd);
}

}  // namespace orblink
