/*
 * Lets processes of one user pass short lines to a running instance over a Unix stream socket.
 * Listen binds the path that SocketPath derives from the name, and SendInstanceMessage derives the
 * same path to connect and write one line. TakeMessages, meant to be called when Handle() becomes
 * readable, drains the waiting connections, checks each peer's user and reads its line. The
 * channel owns the descriptor and the socket file, and its destructor disposes of both.
 */
#include "platform/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Folders.h"
#include "platform/NamedMutex.h"

namespace platform {

namespace {

constexpr size_t kMaxMessage = 256;
constexpr int kReadWaitMs = 200;

// FNV-1a, 64 bits: a short, stable stand-in for a name too long to fit.
std::string HashName(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
  return buffer;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108 bytes the longest path is 107.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A connected socket to the path, or -1.
int ConnectTo(const std::string& path) {
  sockaddr_un address;
  if (!MakeAddress(path, address)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == getuid();
}

std::string ReadMessage(int fd) {
  std::string message;
  char buffer[kMaxMessage];
  while (message.size() < kMaxMessage) {
    // Accepted sockets are blocking, so poll guards each read against a silent peer; on a timeout,
    // what has arrived so far counts as the message.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kReadWaitMs) <= 0) break;
    ssize_t n = read(fd, buffer, kMaxMessage - message.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buffer, static_cast<size_t>(n));
    if (message.find('\n') != std::string::npos) break;
  }
  return message.substr(0, message.find('\n'));
}

}  // namespace

std::string TInstanceChannel::SocketPath(const std::string& name) {
  const std::string folder = UserRuntimeFolder();
  std::string path = folder + "/instance-" + EscapeRuntimeName(name) + ".sock";
  // The hashed form adds 31 bytes to the folder, so a folder of up to 76 bytes fits in 107. A
  // longer one is refused later by MakeAddress.
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    path = folder + "/instance-" + HashName(name) + ".sock";
  return path;
}

std::unique_ptr<TInstanceChannel> TInstanceChannel::Listen(const std::string& name) {
  std::string path;
  try {
    path = SocketPath(name);
  } catch (...) {
    return nullptr;  // no runtime folder: nobody could reach us anyway
  }
  sockaddr_un address;
  if (!MakeAddress(path, address)) return nullptr;
  // Non-blocking, so that accept4 in TakeMessages returns EAGAIN instead of waiting once the queue
  // is empty.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // The second try is for the bind after a stale socket file was removed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      if (listen(fd, 8) != 0) break;
      return std::unique_ptr<TInstanceChannel>(new TInstanceChannel(path, fd));
    }
    if (errno != EADDRINUSE) break;
    // Somebody listens: the name is taken. Nobody: a socket file left behind.
    int peer = ConnectTo(path);
    // The probe reaches the live listener as a connection without data, so its TakeMessages
    // returns an empty string for it.
    if (peer >= 0) {
      close(peer);
      break;
    }
    unlink(path.c_str());
  }
  close(fd);
  return nullptr;
}

TInstanceChannel::~TInstanceChannel() {
  close(FHandle);
  unlink(FPath.c_str());
}

std::vector<std::string> TInstanceChannel::TakeMessages() {
  std::vector<std::string> messages;
  while (true) {
    int peer = accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR) continue;
      return messages;  // EAGAIN: nobody else waits
    }
    if (PeerIsThisUser(peer)) messages.push_back(ReadMessage(peer));
    close(peer);
  }
}

bool SendInstanceMessage(const std::string& name, const std::string& message) {
  try {
    int fd = ConnectTo(TInstanceChannel::SocketPath(name));
    if (fd < 0) return false;
    timeval timeout{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Cut to 255 bytes so that, with the line feed, it fits the 256 that ReadMessage accepts.
    const std::string line = message.substr(0, kMaxMessage - 1) + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE; a partial write counts
    // as failure.
    bool sent =
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    close(fd);
    return sent;
  } catch (...) {
    return false;  // no runtime folder: nobody to send to
  }
}

}  // namespace platform
