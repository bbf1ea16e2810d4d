// A check of the delaying relay itself (slow_link) on loopback servers of this
// process: a ping-pong through it shows its round trip, one bulk transfer its
// rate, and two transfers at once that they share that rate.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"

namespace slow_link {

// The monotonic clock in nanoseconds (the relay's events use the same clock).
inline int64_t MonoNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The middle value of AValues (the mean of the two middle ones for an even count).
inline double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// A connected socket to 127.0.0.1:APort with Nagle's delay off; throws when refused.
inline int ConnectLoopback(int APort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(APort));
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Writes all of ABytes; throws on an error.
inline void WriteAll(int AFd, const char* ABytes, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = send(AFd, ABytes, ASize, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("write failed");
    ABytes += n;
    ASize -= static_cast<size_t>(n);
  }
}

// Reads exactly ASize bytes; throws when the connection ends first.
inline void ReadFull(int AFd, char* ABytes, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = read(AFd, ABytes, ASize);
    if (n <= 0) throw std::runtime_error("short read");
    ABytes += n;
    ASize -= static_cast<size_t>(n);
  }
}

// What arrived on one connection: bytes, and the times of the first and the last.
struct TArrival {
  int64_t bytes = 0, firstNs = 0, lastNs = 0;
  // Megabits a second between the first byte and the last.
  double Mbit() const { return lastNs > firstNs ? bytes * 8e3 / (lastNs - firstNs) : 0; }
};

// Reads until the end of the connection and notes when the bytes came.
inline TArrival Drain(int AFd) {
  TArrival arrival;
  std::vector<char> buffer(256 << 10);
  for (;;) {
    const ssize_t n = read(AFd, buffer.data(), buffer.size());
    if (n <= 0) return arrival;
    arrival.lastNs = MonoNs();
    if (arrival.bytes == 0) arrival.firstNs = arrival.lastNs;
    arrival.bytes += n;
  }
}

// A loopback server of this process: each accepted connection is handed to
// AServe on a thread of its own and closed after it; stops accepting and
// joins those threads on destruction (they end when their peers close).
class TLoopbackServer {
 public:
  explicit TLoopbackServer(std::function<void(int)> AServe) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(FListen, 16) != 0)
      throw std::runtime_error("cannot listen");
    getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    Port = ntohs(addr.sin_port);
    FAccept = std::thread([this, AServe] {
      for (;;) {
        const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(FMutex);
        FThreads.emplace_back([fd, AServe] {
          AServe(fd);
          close(fd);
        });
      }
    });
  }
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;
  ~TLoopbackServer() {
    shutdown(FListen, SHUT_RDWR);  // wakes the accepting thread
    FAccept.join();
    close(FListen);
    for (auto& thread : FThreads) thread.join();
  }

  int Port = 0;

 private:
  int FListen = -1;
  std::thread FAccept;
  std::mutex FMutex;
  std::vector<std::thread> FThreads;
};

// Round trips in milliseconds of ACount 64-byte exchanges through the relay
// at ARelayPort to the echo server behind it, after one that opens the line.
inline std::vector<double> PingPong(int ARelayPort, int ACount) {
  const int fd = ConnectLoopback(ARelayPort);
  char message[64] = {};
  std::vector<double> rtts;
  for (int i = 0; i <= ACount; ++i) {
    const int64_t start = MonoNs();
    WriteAll(fd, message, sizeof message);
    ReadFull(fd, message, sizeof message);
    if (i > 0) rtts.push_back((MonoNs() - start) / 1e6);
  }
  close(fd);
  return rtts;
}

// An echo handler for TLoopbackServer.
inline void Echo(int AFd) {
  char buffer[4096];
  for (ssize_t n; (n = read(AFd, buffer, sizeof buffer)) > 0;) WriteAll(AFd, buffer, n);
}

// Starts a relay in front of a target port (on loopback); the relay stops
// when the result goes.
using TRelayStarter = std::function<std::unique_ptr<bench_support::TBenchServer>(int)>;

// Prints the round trip of 64-byte exchanges through a relay to an echo server.
inline void CheckRoundTrip(double ARttMs, const TRelayStarter& AStartRelay) {
  TLoopbackServer echo(Echo);
  const auto relay = AStartRelay(echo.Port);
  const std::vector<double> rtts = PingPong(relay->Port, 20);
  std::printf("  ping-pong round trip   median %.3f ms (min %.3f, max %.3f; asked %.3g)\n",
              Median(rtts), *std::min_element(rtts.begin(), rtts.end()),
              *std::max_element(rtts.begin(), rtts.end()), ARttMs);
}

// Prints the rate at which ABytes sent through a relay reach a sink behind it.
inline void CheckOneTransfer(int64_t ABytes, const TRelayStarter& AStartRelay) {
  std::mutex mutex;
  TArrival seen;
  TLoopbackServer sink([&](int fd) {
    const TArrival arrival = Drain(fd);
    std::lock_guard<std::mutex> lock(mutex);
    seen = arrival;
  });
  const auto relay = AStartRelay(sink.Port);
  const int fd = ConnectLoopback(relay->Port);
  std::vector<char> block(256 << 10, 'u');
  for (int64_t left = ABytes; left > 0; left -= static_cast<int64_t>(block.size()))
    WriteAll(fd, block.data(), static_cast<size_t>(std::min<int64_t>(left, block.size())));
  shutdown(fd, SHUT_WR);
  char c;
  while (read(fd, &c, 1) > 0) {
  }  // the sink closes once it has seen the end
  close(fd);
  std::lock_guard<std::mutex> lock(mutex);
  std::printf("  one transfer           %.1f Mbit/s (%lld bytes)\n", seen.Mbit(),
              static_cast<long long>(seen.bytes));
}

// Prints the rates at which two connections through a relay at once each
// receive AEach bytes from a source behind it, and their rate together.
inline void CheckTwoTransfers(int64_t AEach, const TRelayStarter& AStartRelay) {
  TLoopbackServer source([AEach](int fd) {
    std::vector<char> block(256 << 10, 'd');
    for (int64_t left = AEach; left > 0; left -= static_cast<int64_t>(block.size()))
      WriteAll(fd, block.data(), static_cast<size_t>(std::min<int64_t>(left, block.size())));
  });
  const auto relay = AStartRelay(source.Port);
  TArrival arrivals[2];
  std::vector<std::thread> clients;
  for (TArrival& arrival : arrivals)
    clients.emplace_back([&relay, &arrival] {
      const int fd = ConnectLoopback(relay->Port);
      arrival = Drain(fd);
      close(fd);
    });
  for (auto& client : clients) client.join();
  const TArrival& a = arrivals[0];
  const TArrival& b = arrivals[1];
  const TArrival both{a.bytes + b.bytes, std::min(a.firstNs, b.firstNs),
                      std::max(a.lastNs, b.lastNs)};
  std::printf("  two transfers at once  %.1f + %.1f Mbit/s, together %.1f Mbit/s\n", a.Mbit(),
              b.Mbit(), both.Mbit());
}

// The relay's check at ARttMs and AMbit (0: no limit), under ATitle: two
// seconds' worth of the line for the transfers (256 MB without a limit).
inline void CheckLink(const std::string& ATitle, double ARttMs, double AMbit,
                      const TRelayStarter& AStartRelay) {
  std::printf("%s\n", ATitle.c_str());
  const int64_t bytes = AMbit > 0 ? static_cast<int64_t>(AMbit * 1e6 / 8 * 2) : 256 << 20;
  CheckRoundTrip(ARttMs, AStartRelay);
  CheckOneTransfer(bytes, AStartRelay);
  CheckTwoTransfers(bytes / 2, AStartRelay);
  std::fflush(stdout);
}

}  // namespace slow_link
