// Loopback peers for network tests: a free port, a TCP peer that resets or
// closes every connection before or in the middle of its reply, an HTTP peer that floods,
// stalls or trickles its replies, a real tinyproxy with Basic
// authentication, and a small certificate authority made with openssl.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

namespace testing_support {

// A loopback port that was free a moment ago (taken and let go).
inline int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    throw std::runtime_error("no free port");
  close(fd);
  return ntohs(addr.sin_port);
}

// True when something accepts connections on the loopback port.
inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// A socket listening on a free loopback port, which goes to APort.
inline int ListenOnLoopback(int& APort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen");
  }
  APort = ntohs(addr.sin_port);
  return fd;
}

// How a cutting peer ends each connection, as a server process that dies does.
enum class TCut {
  ResetInReply,      // the start of a reply, then a reset (RST)
  CloseBeforeReply,  // closed (FIN) without a byte of reply
  CloseInReply       // the start of a reply, then closed (FIN)
};

// Accepts connections, reads the request head and ends the connection as
// ACut says; a reply it starts announces AContentLength bytes. Stops with
// the object.
class TResettingPeer {
 public:
  explicit TResettingPeer(std::string AContentLength = "1000", TCut ACut = TCut::ResetInReply)
      : FContentLength(std::move(AContentLength)), FCut(ACut) {
    FListen = ListenOnLoopback(Port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TResettingPeer() {
    FStop = true;
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FThread.join();
  }
  int Port = 0;

 private:
  void Serve() {
    while (!FStop) {
      const int fd = accept(FListen, nullptr, nullptr);
      if (fd < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;
        head.append(buffer, n);
      }
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: " + FContentLength + "\r\n\r\nabc";
      if (FCut != TCut::CloseBeforeReply) (void)!write(fd, reply.data(), reply.size());
      if (FCut == TCut::ResetInReply) {
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
      }
      close(fd);
    }
  }
  std::string FContentLength;
  TCut FCut;
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// A server that takes no more than AMax connections at once: a relay on a
// loopback port in front of the server at ATargetPort that carries up to
// AMax connections at once to it and resets (RST) every one beyond them as
// soon as it is accepted, as a server at its limit does. Stops with the
// object, ending every connection it carries.
class TConnectionCapRelay {
 public:
  TConnectionCapRelay(int ATargetPort, int AMax) : FTarget(ATargetPort), FMax(AMax) {
    FListen = ListenOnLoopback(Port);
    listen(FListen, 256);
    FThread = std::thread([this] { Serve(); });
  }
  ~TConnectionCapRelay() {
    FStop = true;
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FThread.join();
    for (std::thread& carrier : FCarriers) carrier.join();
  }
  TConnectionCapRelay(const TConnectionCapRelay&) = delete;
  TConnectionCapRelay& operator=(const TConnectionCapRelay&) = delete;

  int Port = 0;
  std::atomic<int> Carried{0};  // connections carried to the server
  std::atomic<int> Refused{0};  // connections reset beyond the limit
  std::atomic<int> Peak{0};     // the most carried at once

 private:
  void Serve() {
    while (!FStop) {
      const int fd = accept(FListen, nullptr, nullptr);
      if (fd < 0) return;
      if (FOpen >= FMax) {
        ++Refused;
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        close(fd);
        continue;
      }
      const int open = ++FOpen;
      ++Carried;
      for (int peak = Peak; open > peak && !Peak.compare_exchange_weak(peak, open);) {
      }
      FCarriers.emplace_back([this, fd] { Carry(fd); });
    }
  }
  // Carries the bytes both ways until either side closes, then closes both.
  void Carry(int AClient) {
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(FTarget);
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      pollfd fds[2] = {{AClient, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[65536];
      while (!FStop) {
        if (poll(fds, 2, 100) < 0) break;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
          ended = n <= 0 || write(fds[1 - i].fd, buffer, n) != n;
        }
        if (ended) break;
      }
    }
    close(server);
    --FOpen;  // the count falls before the client sees its connection end
    close(AClient);
  }
  const int FTarget, FMax;
  int FListen = -1;
  std::atomic<int> FOpen{0};
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::vector<std::thread> FCarriers;  // joined on destruction (the acceptor's alone)
};

// An HTTP peer on loopback that misbehaves on purpose with every request: it
// reads the request (its head and announced body), then answers 200 and
//  - Flood: a body of 200 MB (announced when AAnnounce, else chunked),
//    for as long as the client takes it;
//  - Stall: the head and a few bytes of a 1000-byte body, then nothing for
//    up to 30 s while the client stays;
//  - Trickle: a 1000-byte body one byte every AInterval;
//  - Drip: a body of a megabyte, kDripBytes every AInterval: just enough
//    that a second never passes without a kilobyte, for up to 30 s.
// Sent counts the bytes written. Connections are served one after another;
// the peer stops with the object.
class THostileHttpPeer {
 public:
  enum class TMode { Flood, Stall, Trickle, Drip };
  static constexpr int64_t kFloodBytes = int64_t{200} << 20;
  static constexpr size_t kDripBytes = 1100;

  explicit THostileHttpPeer(TMode AMode, bool AAnnounce = true,
                            std::chrono::milliseconds AInterval = std::chrono::milliseconds(200))
      : FMode(AMode), FAnnounce(AAnnounce), FInterval(AInterval) {
    FListen = ListenOnLoopback(Port);
    FThread = std::thread([this] { Serve(); });
  }
  ~THostileHttpPeer() {
    FStop = true;
    FThread.join();
    close(FListen);
  }
  // The peer's address with the path.
  std::string Url(const std::string& path = "/app") const {
    return "http://127.0.0.1:" + std::to_string(Port) + path;
  }

  int Port = 0;
  std::atomic<int64_t> Sent{0};

 private:
  // Waits up to AMs for the descriptor to be ready for AEvents; false on
  // stop, time-out or error.
  bool Ready(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    return !FStop && poll(&p, 1, ms) > 0 && !(p.revents & (POLLERR | POLLNVAL));
  }
  // True while the client keeps its end open.
  bool ClientStays(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  bool Send(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      if (!Ready(fd, POLLOUT, 100)) {
        if (FStop || !ClientStays(fd)) return false;
        continue;
      }
      const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
      Sent += n;
    }
    return true;
  }
  // Reads the request head and as much body as it announces.
  bool ReadRequest(int fd) {
    std::string data;
    char buffer[65536];
    size_t end = std::string::npos;
    for (;;) {
      if (end == std::string::npos) end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = data.find("Content-Length: ");
        const size_t body =
            at == std::string::npos || at > end ? 0 : std::stoul(data.substr(at + 16));
        if (data.size() >= end + 4 + body) return true;
      }
      if (!Ready(fd, POLLIN, 10000)) return false;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
    }
  }
  void Flood(int fd) {
    const std::string chunk(64 * 1024, 'x');
    std::string head = "HTTP/1.1 200 OK\r\n";
    head += FAnnounce ? "Content-Length: " + std::to_string(kFloodBytes) + "\r\n\r\n"
                      : std::string("Transfer-Encoding: chunked\r\n\r\n");
    if (!Send(fd, head)) return;
    for (int64_t left = kFloodBytes; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      const std::string piece =
          FAnnounce ? chunk : "10000\r\n" + chunk + "\r\n";  // 64 KiB in hexadecimal
      if (!Send(fd, piece)) return;
    }
    if (!FAnnounce) Send(fd, "0\r\n\r\n");
  }
  void Drip(int fd) {
    if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n")) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!FStop && ClientStays(fd) && std::chrono::steady_clock::now() < until) {
      if (!Send(fd, std::string(kDripBytes, 'x'))) return;
      std::this_thread::sleep_for(FInterval);
    }
  }
  void Answer(int fd) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    if (FMode == TMode::Flood) return Flood(fd);
    if (FMode == TMode::Stall) {
      if (!Send(fd, head + "<CLIENTUPDATE")) return;
      for (int i = 0; i < 300 && !FStop && ClientStays(fd); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return;
    }
    if (FMode == TMode::Drip) return Drip(fd);
    if (!Send(fd, head)) return;
    for (int i = 0; i < 1000 && !FStop && ClientStays(fd); ++i) {
      if (!Send(fd, "x")) return;
      std::this_thread::sleep_for(FInterval);
    }
  }
  void Serve() {
    while (!FStop) {
      if (!Ready(FListen, POLLIN, 100)) continue;
      const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (ReadRequest(fd)) Answer(fd);
      close(fd);
    }
  }

  TMode FMode;
  bool FAnnounce;
  std::chrono::milliseconds FInterval;
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// tinyproxy on a free loopback port, asking for Basic authentication.
class TTinyProxy {
 public:
  TTinyProxy(const std::filesystem::path& folder, const std::string& user,
             const std::string& password) {
    Port = FreePort();
    const auto config = folder / "tinyproxy.conf";
    std::ofstream(config) << "Port " << Port << "\nListen 127.0.0.1\nTimeout 30\n"
                          << "MaxClients 20\nAllow 127.0.0.1\nLogLevel Critical\n"
                          << "BasicAuth " << user << " " << password << "\n";
    FProcess = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config.string()});
    for (int i = 0; i < 500 && !Accepts(Port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Accepts(Port)) throw std::runtime_error("tinyproxy did not start");
  }
  int Port = 0;

 private:
  std::unique_ptr<TChildProcess> FProcess;
};

// Certificates made with openssl for one test: an authority with a server
// certificate for 127.0.0.1 and a client certificate (its key also encrypted
// with KeyPassword), and another authority with a client certificate of its own.
struct TTestPki {
  explicit TTestPki(const std::filesystem::path& folder) : Dir(folder / "pki") {
    std::filesystem::create_directories(Dir);
    const std::string script = R"(set -e
cd ")" + Dir.string() + R"("
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ca() { key "$1.key"; openssl req -x509 -new -key "$1.key" -subj "/CN=$1" -days 2 -out "$1.pem"; }
cert() { key "$1.key"; openssl req -new -key "$1.key" -subj "/CN=$3" -out "$1.csr"
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null; }
ca ca; ca otherca
cert server ca 127.0.0.1 "subjectAltName=IP:127.0.0.1"
cert client ca clerk "extendedKeyUsage=clientAuth"
cert otherclient otherca clerk "extendedKeyUsage=clientAuth"
openssl pkey -in client.key -aes256 -passout pass:)" +
                               KeyPassword + R"( -out client_enc.key
)";
    const auto file = Dir / "make.sh";
    std::ofstream(file) << script;
    if (std::system(("bash " + file.string() + " >/dev/null").c_str()) != 0)
      throw std::runtime_error("openssl failed");
  }
  std::string File(const std::string& name) const { return (Dir / name).string(); }

  std::filesystem::path Dir;
  const std::string KeyPassword = "key-pass-1";
};

}  // namespace testing_support
