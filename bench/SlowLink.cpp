// slow_link: a delaying relay that stands for a WAN line between a workstation
// and the application server when both run on loopback.
//
//   slow_link --target HOST:PORT [--port P] [--rtt-ms MS] [--mbit MBIT]
//             [--max-seconds S] [--events FILE] [--slack-kb KB] [--no-handshake]
//
// It listens on 127.0.0.1 (port P, 0: any free one; it prints "listening
// <port>" once it does) and forwards every accepted connection to the target,
// which must be a loopback address. Every byte arrives half the round trip
// after it left, in each direction, and the bytes of all connections share one
// line per direction of MBIT megabits a second (0: no limit): they leave in the
// order they were read, one after the other at the line's rate, as on a real
// line. A new connection's first bytes leave one round trip after it was
// accepted, as the TCP handshake would have it (unless --no-handshake).
// Each connection holds at most the line's bytes in flight (rate times round
// trip) plus the slack (default 256 KB) per direction; beyond that it stops
// reading until the line has delivered some, so the sender sees the line's
// pace. RTT 0 without a limit makes a plain relay.
//
// With --events every connection appends lines "<id> <event> <monotonic ns>
// <realtime ns>" to FILE: accept, first-in (the client's first byte read),
// first-out (the first byte delivered to the target), end (then up=<bytes>
// down=<bytes>). It ends after S seconds (default 3600), on SIGTERM, SIGINT or
// SIGHUP, and when its parent process ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr uint64_t kListenerKey = 0, kTimerKey = 1, kSignalKey = 2;
// The epoll key of a connection's socket: its id twice, plus one for the
// server's side, above the keys of the relay's own descriptors.
constexpr uint64_t SocketKey(int AId, bool AServer) {
  return 4 + (static_cast<uint64_t>(AId) << 1) + (AServer ? 1 : 0);
}
constexpr int kMaxConnections = 128;
constexpr int64_t kMaxFlowBytes = 16ll << 20;    // per connection and direction
constexpr int64_t kMaxTotalBytes = 256ll << 20;  // everything the relay holds

int64_t NowNs(clockid_t AClock = CLOCK_MONOTONIC) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct TOptions {
  sockaddr_storage target{};
  socklen_t targetLen = 0;
  int port = 0;
  double rttMs = 0;
  double mbit = 0;
  double maxSeconds = 3600;
  std::string events;
  int64_t slackBytes = 256 << 10;
  bool handshake = true;
};

// One direction of the line, shared by every connection: bytes leave in the
// order they were read, one after the other at the line's rate (a token
// bucket that holds no tokens in reserve), and arrive a one-way delay later.
struct TLine {
  double nsPerByte = 0;  // 0: no limit
  int64_t oneWayNs = 0;
  int64_t freeAtNs = 0;  // when the line has sent everything given to it

  // When ABytes read at ANow, which may not leave before AEarliest, arrive.
  int64_t Schedule(int64_t ANow, int64_t AEarliest, size_t ABytes) {
    const int64_t start = std::max({ANow, AEarliest, freeAtNs});
    const int64_t end = start + static_cast<int64_t>(static_cast<double>(ABytes) * nsPerByte);
    if (nsPerByte > 0) freeAtNs = end;
    return end + oneWayNs;
  }
};

struct TChunk {
  std::string bytes;  // empty with eof
  int64_t dueNs;
  bool eof;
};

// One direction of one connection: what was read from one socket and waits
// in the delay line for its time to be written to the other.
struct TFlow {
  int id = 0;  // the connection's
  int from = -1, to = -1;
  TLine* line = nullptr;
  std::deque<TChunk> queue;
  size_t headSent = 0;
  int64_t held = 0;
  int64_t moved = 0;
  int64_t earliestNs = 0;
  bool sourceEnded = false;
  bool writeBlocked = false;
  bool done = false;  // the end was passed on
  bool logFirst = false;
  bool firstIn = false, firstOut = false;
};

struct TConnection {
  int id = 0;
  TFlow up, down;
  bool failed = false;
};

class TRelay {
 public:
  explicit TRelay(const TOptions& AOptions) : FOptions(AOptions) {
    const double oneWay = AOptions.rttMs * 1e6 / 2;
    for (TLine* line : {&FUp, &FDown}) {
      line->oneWayNs = static_cast<int64_t>(oneWay);
      line->nsPerByte = AOptions.mbit > 0 ? 8e3 / AOptions.mbit : 0;
    }
    const double inFlight = AOptions.mbit > 0 ? AOptions.mbit * 1e6 / 8 * AOptions.rttMs / 1e3
                                              : (AOptions.rttMs > 0 ? 8 << 20 : 0);
    FFlowLimit =
        std::min<int64_t>(kMaxFlowBytes, static_cast<int64_t>(inFlight) + FOptions.slackBytes);
    FChunkBytes = AOptions.mbit > 0 ? 16 << 10 : 64 << 10;
    FBuffer.resize(FChunkBytes);
  }

  // Listens, announces the port and relays until a stop condition; returns the exit code.
  int Run() {
    SetUp();
    std::printf("listening %d\n", FPort);
    std::fflush(stdout);
    const int64_t deadline = NowNs() + static_cast<int64_t>(FOptions.maxSeconds * 1e9);
    epoll_event events[64];
    while (!FStop && NowNs() < deadline) {
      ArmTimer();
      const int64_t leftMs = (deadline - NowNs()) / 1000000 + 1;
      const int n =
          epoll_wait(FEpoll, events, 64, static_cast<int>(std::min<int64_t>(leftMs, 1000)));
      if (n < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
      for (int i = 0; i < n; ++i) Dispatch(events[i].data.u64);
      Service();
    }
    for (auto& [id, conn] : FConnections) Close(*conn);
    return 0;
  }

 private:
  void SetUp() {
    FListener = socket(FOptions.target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage local = FOptions.target;  // the same family, on loopback
    if (local.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&local);
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in->sin_port = htons(static_cast<uint16_t>(FOptions.port));
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(static_cast<uint16_t>(FOptions.port));
    }
    if (bind(FListener, reinterpret_cast<sockaddr*>(&local), FOptions.targetLen) != 0 ||
        listen(FListener, 64) != 0)
      throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    socklen_t len = sizeof local;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&local), &len);
    FPort = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&local)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
    FSignals = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    Watch(FListener, kListenerKey, EPOLLIN);
    Watch(FTimer, kTimerKey, EPOLLIN);
    Watch(FSignals, kSignalKey, EPOLLIN);
    if (!FOptions.events.empty()) {
      FEvents = open(FOptions.events.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (FEvents < 0) throw std::runtime_error("cannot open " + FOptions.events);
    }
  }

  void Watch(int AFd, uint64_t AKey, uint32_t AEvents) {
    epoll_event ev{};
    ev.events = AEvents;
    ev.data.u64 = AKey;
    if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, AFd, &ev) != 0)
      throw std::runtime_error("epoll_ctl failed");
  }

  void Event(int AId, const char* AWhat, const std::string& AExtra = "") {
    if (FEvents < 0) return;
    dprintf(FEvents, "%d %s %lld %lld%s\n", AId, AWhat, static_cast<long long>(NowNs()),
            static_cast<long long>(NowNs(CLOCK_REALTIME)), AExtra.c_str());
  }

  void Dispatch(uint64_t AKey) {
    if (AKey == kListenerKey) return Accept();
    if (AKey == kTimerKey) {
      uint64_t expirations;
      while (read(FTimer, &expirations, sizeof expirations) > 0) {
      }
      return;
    }
    if (AKey == kSignalKey) {
      FStop = true;
      return;
    }
    const auto it = FConnections.find(static_cast<int>((AKey - 4) >> 1));
    if (it == FConnections.end()) return;
    TConnection& conn = *it->second;
    const bool client = ((AKey - 4) & 1) == 0;
    // Edge-triggered: read what came and write what waits, on this socket.
    TFlow& in = client ? conn.up : conn.down;
    TFlow& out = client ? conn.down : conn.up;
    if (!Pump(in) || !Deliver(out)) conn.failed = true;
  }

  void Accept() {
    for (;;) {
      const int client = accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      if (static_cast<int>(FConnections.size()) >= kMaxConnections) {
        close(client);
        continue;
      }
      // A blocking connect: the target is on loopback and answers at once.
      const int server = socket(FOptions.target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (server < 0 || connect(server, reinterpret_cast<const sockaddr*>(&FOptions.target),
                                FOptions.targetLen) != 0) {
        if (server >= 0) close(server);
        close(client);
        continue;
      }
      fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
      const int one = 1;
      for (int fd : {client, server}) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_unique<TConnection>();
      conn->id = FNextId++;
      const int64_t now = NowNs();
      const int64_t rttNs = 2 * FUp.oneWayNs;
      conn->up = Flow(conn->id, client, server, &FUp, now + (FOptions.handshake ? rttNs : 0));
      conn->up.logFirst = true;
      conn->down =
          Flow(conn->id, server, client, &FDown, now + (FOptions.handshake ? rttNs / 2 : 0));
      Event(conn->id, "accept");
      const uint32_t mask = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
      Watch(client, SocketKey(conn->id, false), mask);
      Watch(server, SocketKey(conn->id, true), mask);
      FConnections[conn->id] = std::move(conn);
    }
  }

  static TFlow Flow(int AId, int AFrom, int ATo, TLine* ALine, int64_t AEarliest) {
    TFlow flow;
    flow.id = AId;
    flow.from = AFrom;
    flow.to = ATo;
    flow.line = ALine;
    flow.earliestNs = AEarliest;
    return flow;
  }

  bool MayRead(const TFlow& AFlow) const {
    return !AFlow.sourceEnded && AFlow.held < FFlowLimit && FTotalHeld < kMaxTotalBytes;
  }

  // Reads from the flow's source into its delay line while it may; false on
  // an error of the connection.
  bool Pump(TFlow& AFlow) {
    while (MayRead(AFlow)) {
      const ssize_t n = read(AFlow.from, FBuffer.data(), FBuffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      const int64_t now = NowNs();
      if (n == 0) {
        AFlow.sourceEnded = true;
        AFlow.queue.push_back({{}, AFlow.line->Schedule(now, AFlow.earliestNs, 0), true});
        return true;
      }
      if (AFlow.logFirst && !AFlow.firstIn) {
        AFlow.firstIn = true;
        Event(AFlow.id, "first-in");
      }
      AFlow.queue.push_back({std::string(FBuffer.data(), static_cast<size_t>(n)),
                             AFlow.line->Schedule(now, AFlow.earliestNs, static_cast<size_t>(n)),
                             false});
      AFlow.held += n;
      FTotalHeld += n;
    }
    return true;
  }

  // Writes what is due of the flow's delay line; false on an error of the connection.
  bool Deliver(TFlow& AFlow) {
    const int64_t now = NowNs();
    while (!AFlow.queue.empty() && AFlow.queue.front().dueNs <= now) {
      TChunk& chunk = AFlow.queue.front();
      if (chunk.eof) {
        shutdown(AFlow.to, SHUT_WR);
        AFlow.done = true;
        AFlow.queue.pop_front();
        continue;
      }
      const ssize_t n = send(AFlow.to, chunk.bytes.data() + AFlow.headSent,
                             chunk.bytes.size() - AFlow.headSent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        AFlow.writeBlocked = true;
        return true;
      }
      if (n < 0) return false;
      if (AFlow.logFirst && !AFlow.firstOut) {
        AFlow.firstOut = true;
        Event(AFlow.id, "first-out");
      }
      AFlow.headSent += static_cast<size_t>(n);
      AFlow.moved += n;
      if (AFlow.headSent == chunk.bytes.size()) {
        AFlow.held -= static_cast<int64_t>(chunk.bytes.size());
        FTotalHeld -= static_cast<int64_t>(chunk.bytes.size());
        AFlow.headSent = 0;
        AFlow.queue.pop_front();
      }
    }
    AFlow.writeBlocked = false;
    return true;
  }

  // After the events: writes what has come due, reads again where the delay
  // line has room, and closes the connections that have ended.
  void Service() {
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      TConnection& conn = *it->second;
      for (TFlow* flow : {&conn.up, &conn.down}) {
        if (!conn.failed && !flow->writeBlocked && !Deliver(*flow)) conn.failed = true;
        if (!conn.failed && !Pump(*flow)) conn.failed = true;
      }
      if (conn.failed || (conn.up.done && conn.down.done)) {
        Close(conn);
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Close(TConnection& AConn) {
    Event(AConn.id, "end",
          " up=" + std::to_string(AConn.up.moved) + " down=" + std::to_string(AConn.down.moved));
    FTotalHeld -= AConn.up.held + AConn.down.held;
    close(AConn.up.from);
    close(AConn.up.to);
  }

  // The timer fires when the earliest waiting chunk comes due.
  void ArmTimer() {
    int64_t next = INT64_MAX;
    for (const auto& [id, conn] : FConnections)
      for (const TFlow* flow : {&conn->up, &conn->down})
        if (!flow->queue.empty() && !flow->writeBlocked)
          next = std::min(next, flow->queue.front().dueNs);
    itimerspec spec{};
    if (next != INT64_MAX) {
      next = std::max<int64_t>(next, 1);
      spec.it_value.tv_sec = next / 1000000000;
      spec.it_value.tv_nsec = next % 1000000000;
    }
    timerfd_settime(FTimer, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  TOptions FOptions;
  TLine FUp, FDown;
  int64_t FFlowLimit = 0, FTotalHeld = 0;
  size_t FChunkBytes = 0;
  std::string FBuffer;
  int FListener = -1, FEpoll = -1, FTimer = -1, FSignals = -1, FEvents = -1, FPort = 0;
  int FNextId = 1;
  bool FStop = false;
  std::map<int, std::unique_ptr<TConnection>> FConnections;
};

// HOST:PORT with a loopback host ("localhost", 127.x.x.x, ::1 or [::1]).
void ParseTarget(const std::string& AText, TOptions& AOptions) {
  const size_t colon = AText.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("--target needs HOST:PORT");
  std::string host = AText.substr(0, colon);
  const int port = std::atoi(AText.c_str() + colon + 1);
  if (port <= 0 || port > 65535) throw std::runtime_error("bad port in " + AText);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in in{};
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    if ((ntohl(in.sin_addr.s_addr) >> 24) != 127)
      throw std::runtime_error("the target must be a loopback address: " + host);
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&AOptions.target, &in, sizeof in);
    AOptions.targetLen = sizeof in;
  } else if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
      throw std::runtime_error("the target must be a loopback address: " + host);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&AOptions.target, &in6, sizeof in6);
    AOptions.targetLen = sizeof in6;
  } else {
    throw std::runtime_error("the target must be a loopback address: " + host);
  }
}

double Number(const char* AText, const char* AName, double AMin, double AMax) {
  char* end = nullptr;
  const double value = std::strtod(AText, &end);
  if (end == AText || *end != '\0' || !(value >= AMin && value <= AMax))
    throw std::runtime_error(std::string("bad value for ") + AName + ": " + AText);
  return value;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  bool haveTarget = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-handshake") {
      options.handshake = false;
      continue;
    }
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
    const char* value = argv[++i];
    if (arg == "--target") {
      ParseTarget(value, options);
      haveTarget = true;
    } else if (arg == "--port") {
      options.port = static_cast<int>(Number(value, "--port", 0, 65535));
    } else if (arg == "--rtt-ms") {
      options.rttMs = Number(value, "--rtt-ms", 0, 10000);
    } else if (arg == "--mbit") {
      options.mbit = Number(value, "--mbit", 0, 100000);
    } else if (arg == "--max-seconds") {
      options.maxSeconds = Number(value, "--max-seconds", 0.001, 86400);
    } else if (arg == "--slack-kb") {
      options.slackBytes = static_cast<int64_t>(Number(value, "--slack-kb", 16, 65536)) << 10;
    } else if (arg == "--events") {
      options.events = value;
    } else {
      throw std::runtime_error("unknown option " + arg);
    }
  }
  if (!haveTarget) throw std::runtime_error("--target HOST:PORT is required");
  return options;
}

// Ends with the parent process (the benchmark), and takes its stop signals
// through a signal descriptor.
void TieToParent() {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const pid_t parent = getppid();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) std::exit(0);  // the parent ended before the line above
  prctl(PR_SET_TIMERSLACK, 1);            // wake at the due time, not up to 50 us later
}

}  // namespace

int main(int argc, char** argv) {
  try {
    TieToParent();
    return TRelay(ParseOptions(argc, argv)).Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "slow_link: %s\n", e.what());
    return 2;
  }
}
