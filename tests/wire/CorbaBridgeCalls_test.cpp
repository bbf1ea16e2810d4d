// The calls the CORBA transport makes on the bridge's objects, in their
// order, recorded by a stand-in of the bridge (tests/wire/component).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include "errors/NError.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/SignalWatch.h"
#include "wire/KsComObj.h"
#include "wire/NServerConn.Corba.h"
#include "wire/NServerConn.CorbaCall.h"
#include "wire/NServerConn.Http.h"
#include "wire/NServerIntf.h"

namespace {

using platform::Variant;

// The stand-in registered for the bridge's classes while the test runs; the
// real bridge's registration comes back afterwards.
class CorbaBridgeCalls : public ::testing::Test {
 protected:
  CorbaBridgeCalls() {
    // The path loaded here is also the one registered below, so these exported functions and the
    // objects the transport creates work on one journal and one set of switches.
    void* library = platform::LoadLibraryByPath(FAKE_BRIDGE_PATH);
    FJournal =
        reinterpret_cast<const char* (*)()>(platform::LibrarySymbol(library, "FakeBridgeJournal"));
    FReset = reinterpret_cast<void (*)(int16_t, int32_t)>(
        platform::LibrarySymbol(library, "FakeBridgeReset"));
    FStall =
        reinterpret_cast<void (*)(int32_t)>(platform::LibrarySymbol(library, "FakeBridgeStall"));
    FReplySize = reinterpret_cast<void (*)(int32_t)>(
        platform::LibrarySymbol(library, "FakeBridgeReplySize"));
    RegisterLibraryClasses(FAKE_BRIDGE_PATH);
    // The first argument is the answer CancelJob gets, the second tells whether the engine offers
    // its byte operations (1) or not (0). The call also empties the journal.
    FReset(-1, 1);
  }
  ~CorbaBridgeCalls() override { RegisterLibraryClasses(std::string(BIN_DIR) + "/orblink.dll"); }

  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    // The stream takes its own copy of the journal text, which has to be read before FReset
    // empties it. Resetting also brings back the answer -1 and the byte operations, so a test that
    // wants other values sets them again after each Calls().
    std::istringstream text(FJournal());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    FReset(-1, 1);
    return lines;
  }

  std::unique_ptr<TCorbaIntf> Transport(const std::string& ALines) {
    // The settings live only until this function returns, so the transport can read them only
    // while it is being constructed. Each line in ALines brings its own line end.
    platform::TMemIniFile ini("Vsk2Clnt.ini");
    ini.SetText("[CORBA]\n" + ALines);
    return std::make_unique<TCorbaIntf>(&ini);
  }

  // Waits until the journal holds ALine (a stalled call has come back).
  bool JournalHolds(const std::string& ALine) {
    // Polls for about 10 seconds at most (1000 times 10 ms). The added line end keeps a longer
    // line that merely begins with ALine from matching. The journal is left as it is, so Calls()
    // can still read it afterwards.
    for (int i = 0; i < 1000; ++i) {
      if (std::string(FJournal()).find(ALine + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const char* (*FJournal)() = nullptr;
  void (*FReset)(int16_t, int32_t) = nullptr;
  void (*FStall)(int32_t) = nullptr;
  void (*FReplySize)(int32_t) = nullptr;
};

// How a call of the transport ended: "" when it succeeded.
std::string Ending(const std::function<void()>& ACall) {
  // An ENError gives its code, a space and the message, as in "-1 text"; other platform exceptions
  // give the message alone. Exceptions of further types pass through and fail the test.
  try {
    ACall();
    return "";
  } catch (const ENError& e) {
    return std::to_string(e.Code()) + " " + e.Message;
  } catch (const platform::Exception& e) {
    return e.Message;
  }
}

using TLines = std::vector<std::string>;

TEST_F(CorbaBridgeCalls, ConnectSessionAndLogoutCallTheObjectsInTheirOrder) {
  auto transport = Transport("Server=h:1\nUseSSL=TRUE\nSSLProvider=fakelink.certs\n");
  transport->Connect("clerk", false);
  EXPECT_EQ(
      Calls(),
      (TLines{"ORB.Initialize(1)", "SSL.UseSSL=-1", "SSL.Certificate=cert of clerk",
              "SSL.PrivateKey=key of clerk", "SSL.PrivateKeyPassword=password of clerk",
              "SSL.CACertificates=authorities",
              "DataSet.Location=corbaloc:iiop:1.2@h:1/DataSetProvider", "DataSet.CallTimeout=-1",
              "DataSet.RetryCount=0", "Engine.Location=corbaloc:iiop:1.2@h:1/TransactEngine",
              "Engine.CallTimeout=-1", "Engine.RetryCount=0",
              "Session.Location=corbaloc:iiop:1.2@h:1/SessionProvider", "Session.CallTimeout=-1"}));
  // The session number is 64 bits wide, but the objects get its low 32 bits: 3 * 2^32 + 5 arrives
  // as 5.
  transport->SetSessionID((int64_t{3} << 32) + 5);
  EXPECT_EQ(Calls(), (TLines{"Session.SessionID=5", "Engine.SessionID=5", "DataSet.SessionID=5"}));

  transport->PrepareLogout();
  transport->Disconnect();
  // Read once after both calls, so the list also fixes the order between them: the session numbers
  // are zeroed while the objects still exist, and the ORB goes last.
  EXPECT_EQ(Calls(), (TLines{"Engine.RetryCount=0", "Session.SessionID=0", "Engine.SessionID=0",
                             "DataSet.SessionID=0", "DataSet released", "Engine released",
                             "Session released", "ORB released"}));

  // A certificate login takes no SSL texts; a second Connect replaces the objects.
  transport->Connect("clerk", true);
  transport->Connect("clerk", true);
  const TLines calls = Calls();
  // The first Connect makes 9 lines: 1 for the ORB, 3 each for DataSet and Engine, 2 for Session.
  // The second makes the same 9 plus 4 releases, 22 in all, so its lines start at index 9. The old
  // DataSet and Engine go only after their successors have been set up.
  ASSERT_EQ(calls.size(), 22u);
  EXPECT_EQ(calls[0], "ORB.Initialize(1)");
  EXPECT_EQ(calls[9], "ORB.Initialize(1)");
  EXPECT_EQ(calls[10], "ORB released");
  EXPECT_EQ(calls[14], "DataSet released");
  EXPECT_EQ(calls[18], "Engine released");
  EXPECT_EQ(calls[19], "Session released");  // before the new one is made
  EXPECT_EQ(calls[20], "Session.Location=corbaloc:iiop:1.2@h:1/SessionProvider");
}

TEST_F(CorbaBridgeCalls, OperationsTurnIntoOneCallEach) {
  auto transport = Transport("Server=h:1\n");
  transport->Connect("nobody", false);
  // Drops the lines of Connect, so that index 0 below is the first operation.
  Calls();
  EXPECT_EQ(transport->ProcessJob("<T a=\"1\"/>", true), "<T a=\"1\"/>");
  // 8 characters before the padding, 9000 of it and 3 after make the 9011 bytes expected below for
  // the unpacked request.
  const std::string big = "<T pad=\"" + std::string(9000, 'x') + "\"/>";
  EXPECT_EQ(transport->ProcessJob(big, true), big);  // the reply comes back packed
  EXPECT_EQ(transport->ProcessJob(big, false), big);
  EXPECT_EQ(transport->StartJob("<T/>"), 17);
  EXPECT_EQ(DecodeJobStatus(transport->GetJobStatus(17)),
            (TNServerJobStatus{1, 2, "Задача", 4, 5, "Шаг"}));
  EXPECT_EQ(transport->FetchJob(17), "fetched 17");
  EXPECT_EQ(transport->GetMetadata("budget").ToString(), "<M/>");
  const TLines calls = Calls();
  ASSERT_EQ(calls.size(), 7u);
  // The journal shows the size and the first six bytes of a request. With packing allowed, this
  // short one still goes out as plain text, while the large one starts with the packed format's
  // mark.
  EXPECT_EQ(calls[0], "Engine.ProcessJobEx(10 bytes, <T a=\")");
  EXPECT_EQ(calls[1].find("Engine.ProcessJobEx("), 0u);
  // The packed size depends on the compressor, so only the mark is compared.
  EXPECT_NE(calls[1].find(" bytes, gzipv2)"), std::string::npos) << calls[1];
  EXPECT_EQ(calls[2], "Engine.ProcessJobEx(9011 bytes, <T pad)");
  EXPECT_EQ(calls[3], "Engine.StartJob(<T/>)");
  EXPECT_EQ(calls[4], "Engine.GetJobStatus(17)");
  EXPECT_EQ(calls[5], "Engine.FetchJobEx(17)");
  EXPECT_EQ(calls[6], "DataSet.GetMetadata(budget)");
}

TEST_F(CorbaBridgeCalls, AnyNonZeroCancelAnswerIsTrue) {
  auto transport = Transport("Server=h:1\n");
  transport->Connect("nobody", false);
  for (int16_t answer : {-1, 1, 0}) {
    FReset(answer, 1);
    EXPECT_EQ(transport->CancelJob(4), answer != 0) << answer;
    EXPECT_EQ(Calls(), TLines{"Engine.CancelJob(4)"});
  }
}

TEST_F(CorbaBridgeCalls, AnEngineWithoutByteOperationsFailsTheByteCalls) {
  auto transport = Transport("Server=h:1\n");
  transport->Connect("nobody", false);
  // Switched off after Connect has succeeded, so the missing interface shows up at the byte call
  // itself.
  FReset(-1, 0);
  for (const auto& call : {std::function<void()>([&] { transport->ProcessJob("<T/>", true); }),
                           std::function<void()>([&] { transport->FetchJob(3); })}) {
    try {
      call();
      ADD_FAILURE();
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message, "Ошибка получения интерфейса ITransactEngineEx");
    }
  }
  EXPECT_EQ(transport->StartJob("<T/>"), 17);  // the text operations still work
}

// A bridge that does not answer holds the transport no longer than the
// stall time-out, whichever bridge it is; the call goes on until the bridge
// returns, with every object it uses alive.
TEST_F(CorbaBridgeCalls, ACallWithoutAnswerIsGivenUpAfterTheStallTimeout) {
  auto transport = Transport("Server=h:1\nStallTimeout=1\n");
  transport->Connect("nobody", false);
  // Twice the one-second time-out, so the transport has to give up while the bridge is still busy.
  FStall(2000);
  EXPECT_EQ(Ending([&] { transport->ProcessJob("<T/>", true); }),
            std::to_string(E_ABORT) + " " + kNoServerConnectionMsg + "\r\r" + NoReplyText(1));
  EXPECT_EQ(std::string(FJournal()).find("returns"), std::string::npos) << "given up before";
  transport->Disconnect();
  transport.reset();
  // Has to stop the test on failure: a missing release line would be found at npos, and the
  // comparison below would then hold for any position.
  ASSERT_TRUE(JournalHolds("Engine released")) << FJournal();
  const std::string journal = FJournal();
  EXPECT_LT(journal.find("Engine.ProcessJobEx returns"), journal.find("Engine released"))
      << journal;
}

TEST_F(CorbaBridgeCalls, TheEndOfTheSessionBreaksOffACallAndTheCallsAfterIt) {
  // QCoreApplication keeps references to argc and argv, and the instance made here outlives the
  // test, so they must be static. A process may have only one instance, hence the check.
  static int argc = 1;
  static char name[] = "wire_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  auto transport = Transport("Server=h:1\n");  // the default stall time-out, 60 s
  transport->Connect("nobody", false);
  Calls();
  FStall(1500);
  const std::string ending =
      std::to_string(E_ABORT) + " " + kNoServerConnectionMsg + "\r\r" + kSessionEndsText;
  {
    // Must be in place before the thread sends SIGUSR1, whose default action ends the process.
    platform::TSignalWatch watch({SIGUSR1}, [](int) {});
    std::thread signal([] {
      // Well inside the 1500 ms stall, so the signal arrives while ProcessJob is waiting.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      kill(getpid(), SIGUSR1);
    });
    EXPECT_EQ(Ending([&] { transport->ProcessJob("<T/>", true); }), ending);
    signal.join();
    EXPECT_EQ(std::string(FJournal()).find("returns"), std::string::npos) << "broken off before";
    EXPECT_EQ(Ending([&] { transport->StartJob("<T/>"); }), ending);
  }
  // Waits for the abandoned call to come back, otherwise its closing line could be missing from
  // the list below.
  ASSERT_TRUE(JournalHolds("Engine.ProcessJobEx returns"));
  EXPECT_EQ(Calls(), (TLines{"Engine.ProcessJobEx(4 bytes, <T/>)", "Engine.ProcessJobEx returns"}))
      << "the call after the signal never reached the bridge";
}

// The default cap, and the tighter one a session sets for file parts.
TEST_F(CorbaBridgeCalls, AReplyLargerThanTheCapIsRefused) {
  auto transport = Transport("Server=h:1\n");
  transport->Connect("nobody", false);
  // One byte over the default cap, the smallest size that must be refused. The error has code -1,
  // not the E_ABORT of a lost connection.
  FReplySize(static_cast<int32_t>(kMaxReplySize) + 1);
  EXPECT_EQ(Ending([&] { transport->ProcessJob("<T/>", true); }),
            "-1 " + ReplyTooLargeText(kMaxReplySize));
  transport->SetReplyLimit(1000);
  FReplySize(1001);
  EXPECT_EQ(Ending([&] { transport->ProcessJob("<T/>", true); }), "-1 " + ReplyTooLargeText(1000));
  // Zero stands for the default cap, not for a limit of no bytes.
  transport->SetReplyLimit(0);
  EXPECT_EQ(transport->GetReplyLimit(), kMaxReplySize);
}

}  // namespace
