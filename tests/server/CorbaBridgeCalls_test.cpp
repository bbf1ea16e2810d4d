// The calls the CORBA transport makes on the bridge's objects, in their
// order, recorded by a stand-in of the bridge (tests/server/component).
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "jobs/errors/NError.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "server/KsComObj.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerMain.h"

namespace {

using platform::Variant;

// The stand-in registered for the bridge's classes while the test runs; the
// real bridge's registration comes back afterwards.
class CorbaBridgeCalls : public ::testing::Test {
 protected:
  CorbaBridgeCalls() {
    void* library = platform::LoadLibraryByPath(FAKE_BRIDGE_PATH);
    // The casts must agree with the signatures the library exports, since the compiler cannot
    // check them.
    FJournal =
        reinterpret_cast<const char* (*)()>(platform::LibrarySymbol(library, "FakeBridgeJournal"));
    FReset = reinterpret_cast<void (*)(int16_t, int32_t)>(
        platform::LibrarySymbol(library, "FakeBridgeReset"));
    RegisterLibraryClasses(FAKE_BRIDGE_PATH);
    // The first argument is what CancelJob will answer, the second whether the engine offers the
    // byte operations (1) or not (0).
    FReset(-1, 1);
  }
  ~CorbaBridgeCalls() override { RegisterLibraryClasses(std::string(BIN_DIR) + "/orblink.dll"); }

  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::istringstream text(FJournal());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    FReset(-1, 1);
    return lines;
  }

  // The ini object ends with this function, so the transport has to take its settings while it is
  // being constructed.
  std::unique_ptr<TCorbaIntf> Transport(const std::string& ALines) {
    platform::TMemIniFile ini("Vsk2Clnt.ini");
    ini.SetText("[CORBA]\n" + ALines);
    return std::make_unique<TCorbaIntf>(&ini);
  }

  const char* (*FJournal)() = nullptr;
  void (*FReset)(int16_t, int32_t) = nullptr;
};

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
  // The value is 12884901893, but the objects receive only its low 32 bits, which are 5.
  transport->SetSessionID((int64_t{3} << 32) + 5);
  EXPECT_EQ(Calls(), (TLines{"Session.SessionID=5", "Engine.SessionID=5", "DataSet.SessionID=5"}));

  // Together the two calls clear the session number on the three objects before any is released,
  // and the ORB goes last because the others came from it.
  transport->PrepareLogout();
  transport->Disconnect();
  EXPECT_EQ(Calls(), (TLines{"Engine.RetryCount=0", "Session.SessionID=0", "Engine.SessionID=0",
                             "DataSet.SessionID=0", "DataSet released", "Engine released",
                             "Session released", "ORB released"}));

  // A certificate login takes no SSL texts; a second Connect replaces the objects.
  transport->Connect("clerk", true);
  transport->Connect("clerk", true);
  const TLines calls = Calls();
  // One Connect without SSL makes 9 calls: 1 for the ORB, 3 each for DataSet and Engine, 2 for
  // Session. The second adds 4 releases, so 9 + 13 = 22. DataSet and Engine are released once
  // their successors are set up, which puts their lines after the new settings.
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
  // Discards the lines Connect left, so the count and indexes below start at the first operation.
  Calls();
  EXPECT_EQ(transport->ProcessJob("<T a=\"1\"/>", true), "<T a=\"1\"/>");
  // 8 + 9000 + 3 characters make the 9011 bytes expected below. With true the request goes out
  // packed, with false as it is; the 10-byte job stays plain even with true.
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
  EXPECT_EQ(calls[0], "Engine.ProcessJobEx(10 bytes, <T a=\")");
  // The packed size is not fixed by the test, so only the text around it is compared; the journal
  // shows the first six bytes of the data, here the packing mark.
  EXPECT_EQ(calls[1].find("Engine.ProcessJobEx("), 0u);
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
    // Set again in each round, because Calls() puts the answer back to -1.
    FReset(answer, 1);
    EXPECT_EQ(transport->CancelJob(4), answer != 0) << answer;
    EXPECT_EQ(Calls(), TLines{"Engine.CancelJob(4)"});
  }
}

TEST_F(CorbaBridgeCalls, AnEngineWithoutByteOperationsFailsTheByteCalls) {
  auto transport = Transport("Server=h:1\n");
  transport->Connect("nobody", false);
  // Switched off after Connect has succeeded, so the calls below show that the byte interface is
  // asked for when an operation needs it and not while connecting.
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

}  // namespace
