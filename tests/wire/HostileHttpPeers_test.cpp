// The HTTP transport over both libraries against peers that misbehave on
// purpose: replies far larger than asked for, replies that stall or trickle,
// and the end of the user's session while a reply is awaited. Every exchange
// ends with a clear error, without holding more than its limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "errors/NError.h"
#include "platform/SignalWatch.h"
#include "platform/UIThread.h"
#include "support/AppServerProcess.h"
#include "support/ChildProcess.h"
#include "support/NetPeers.h"
#include "wire/HTTPClient.h"
#include "wire/NServerConn.Http.h"

namespace {

using testing_support::THostileHttpPeer;
using Clock = std::chrono::steady_clock;

const char* const kLibraries[] = {"INDY", "WINHTTP"};

std::unique_ptr<TfxHTTPConnection> Transport(const std::string& lib, const std::string& url,
                                             const std::string& more = "") {
  platform::TMemIniFile ini;
  ini.SetText("[HTTP]\nHttpLib=" + lib + "\nURL=" + url + "\n" + more);
  return std::make_unique<TfxHTTPConnection>(&ini);
}

TEST(HostileHttpPeersTest, RepliesBeyondTheLimitAreRefusedAsTheyArrive) {
  struct TCase {
    bool Announced;  // the length comes in the head, or the body is chunked
    size_t Limit;    // the transport's reply limit; 0: the default
  };
  const TCase cases[] = {{true, size_t{1} << 20}, {false, size_t{1} << 20}, {false, 0}};
  for (const char* lib : kLibraries) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(lib) + (c.Announced ? " announced " : " chunked ") +
                   std::to_string(c.Limit));
      THostileHttpPeer peer(THostileHttpPeer::TMode::Flood, c.Announced);
      auto transport = Transport(lib, peer.Url());
      transport->SetReplyLimit(c.Limit);
      const size_t limit = c.Limit == 0 ? kMaxReplySize : c.Limit;
      try {
        transport->ProcessJob("<T/>", true);
        ADD_FAILURE() << "the flood was taken";
      } catch (const ENError& e) {
        EXPECT_EQ(e.GetMsg(), ReplyTooLargeText(limit));
        EXPECT_EQ(e.Code(), kNoErrorCode);
      }
      // The client stopped reading near the limit, long before the 200 MB
      // end; a length announced beyond it ends the exchange at the head.
      EXPECT_LT(peer.Sent.load(), static_cast<int64_t>(limit) + (int64_t{16} << 20));
    }
  }
  EXPECT_EQ(ReplyTooLargeText(size_t{1} << 20),
            "Ответ сервера приложений больше допустимого размера (1 МБ). Приём ответа прерван.");
}

// A reply refused at its limit holds the limit at most, not more: a body that
// comes without a length (chunked) and a packed one whose gzip trailer claims
// a small size grow by pieces instead of by copies (a copy made in growing
// holds one and a half times the limit), and a packed reply is unpacked as
// it arrives, so that not even twenty megabytes on the wire are held beside
// what they unpack to. The heap is counted in a process of its own
// (bin/reply_peak).
TEST(HostileHttpPeersTest, ARefusedReplyHoldsNoMoreThanItsLimit) {
  testing_support::TAppServerProcess server({"--corba-port", "0"});
  THostileHttpPeer flood(THostileHttpPeer::TMode::Flood, false);
  const std::string bomb = R"(<T action="bomb" bytes="67108864" lie="1"/>)";
  const std::string honest = R"(<T action="bomb" bytes="67108864"/>)";
  const std::string bulky = R"(<T action="bomb" bytes="41943040" random="20971520"/>)";
  const std::string corba = "127.0.0.1:" + std::to_string(server.EndpointPort("corba"));
  const std::string bridge = std::string(BIN_DIR) + "/orblink.dll";
  const std::vector<std::vector<std::string>> cases = {
      {"http", "INDY", flood.Url(), "<T/>"},    {"http", "WINHTTP", flood.Url(), "<T/>"},
      {"http", "INDY", server.Url(), bomb},     {"http", "WINHTTP", server.Url(), bomb},
      {"http", "INDY", server.Url(), honest},   {"http", "INDY", server.Url(), bulky},
      {"http", "WINHTTP", server.Url(), bulky}, {"corba", bridge, corba, bomb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1] + " " + c[3]);
    std::vector<std::string> argv = {std::string(BIN_DIR) + "/reply_peak"};
    argv.insert(argv.end(), c.begin(), c.end());
    testing_support::TChildProcess child(argv);
    const std::string line = child.ReadLine();
    size_t peak = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "refused %zu", &peak), 1) << line;
    EXPECT_LT(peak, kMaxReplySize + kMaxReplySize / 4) << line;
  }
}

TEST(HostileHttpPeersTest, AStalledOrTricklingReplyFailsAsALostConnection) {
  for (const char* lib : kLibraries) {
    for (auto mode : {THostileHttpPeer::TMode::Stall, THostileHttpPeer::TMode::Trickle}) {
      const bool stall = mode == THostileHttpPeer::TMode::Stall;
      SCOPED_TRACE(std::string(lib) + (stall ? " stall" : " trickle"));
      // A byte every fifth of a second never leaves a second without one.
      THostileHttpPeer peer(mode);
      auto transport = Transport(lib, peer.Url(), "StallTimeout=1\n");
      const auto start = Clock::now();
      try {
        transport->ProcessJob("<T/>", true);
        ADD_FAILURE() << "the reply was taken";
      } catch (const ENError& e) {
        EXPECT_EQ(e.Code(), E_ABORT) << e.Message;
        EXPECT_EQ(e.Message.rfind(std::string(kNoServerConnectionMsg) + "\r\r", 0), 0u)
            << e.Message;
        EXPECT_NE(e.Message.find(StallText(1)), std::string::npos) << e.Message;
      }
      // The peer holds out for 30 s (the trickle for 200 s).
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    }
  }
}

// A reply that trickles in just fast enough for the stall rule (a kilobyte
// and more every half second) is ended by the deadline of its exchange: the
// part of a file may take ExchangeTimeout seconds, and the end is the same
// lost connection.
TEST(HostileHttpPeersTest, AReplyThatTricklesJustFastEnoughEndsAtItsDeadline) {
  for (const char* lib : kLibraries) {
    SCOPED_TRACE(lib);
    THostileHttpPeer peer(THostileHttpPeer::TMode::Drip, true, std::chrono::milliseconds(500));
    auto transport = Transport(lib, peer.Url(), "StallTimeout=1\nExchangeTimeout=1\n");
    transport->SetReplyKind(TNServerReplyKind::FilePart);
    const auto start = Clock::now();
    try {
      transport->ProcessJob("<T/>", true);
      ADD_FAILURE() << "the reply was taken";
    } catch (const ENError& e) {
      EXPECT_EQ(e.Code(), E_ABORT) << e.Message;
      EXPECT_EQ(e.Message, std::string(kNoServerConnectionMsg) + "\r\r" + DeadlineText(1) +
                               (std::string(lib) == "WINHTTP" ? "\rError code: -2147012894" : ""));
    }
    // The peer drips for 30 s; more than one kilobyte came in every second.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_GT(peer.Sent.load(), 2 * static_cast<int64_t>(THostileHttpPeer::kDripBytes));
  }
}

TEST(HostileHttpPeersTest, TheEndOfTheSessionStopsAnExchangeInProgress) {
  static int argc = 1;
  static char name[] = "wire_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  for (const char* lib : kLibraries) {
    SCOPED_TRACE(lib);
    THostileHttpPeer peer(THostileHttpPeer::TMode::Stall);
    auto transport = Transport(lib, peer.Url());  // the default stall time-out: a minute
    int handled = 0;
    {
      platform::TSignalWatch watch({SIGHUP}, [&](int) { ++handled; });
      std::thread signal([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGHUP);
      });
      const auto start = Clock::now();
      try {
        transport->ProcessJob("<T/>", true);
        ADD_FAILURE() << "the reply was taken";
      } catch (const platform::EAbort& e) {
        EXPECT_EQ(e.Message, kSessionEndsText);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      signal.join();
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
      // The program's own handler still runs once the loop gets to it.
      for (int i = 0; i < 50 && handled == 0; ++i) platform::ProcessPendingMessages();
    }
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(platform::SignalArrived());
  }
}

}  // namespace
