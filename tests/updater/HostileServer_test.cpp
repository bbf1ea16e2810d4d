// The whole program against the reference application server misbehaving on
// purpose with the parts of one file: a part that trickles in, one that
// stalls while the user's session ends, one far larger than asked for, one
// nested far too deep. Each run ends soon, with the installation as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ProgramWorld.h"
#include "install/UpdateJournal.h"
#include "wire/HTTPClient.h"
#include "wire/NServerConn.Http.h"
#include "wire/NServerIntf.h"

namespace {

using namespace program_test;
using Clock = std::chrono::steady_clock;

class HostileServer : public ::testing::Test {
 protected:
  // The updater in update mode, as the client starts it (no client to wait for).
  pid_t StartUpdater() {
    return W.Spawn(W.Install / "updater.exe", {"/UPDATEMODE", "/UPDATEKIND:2"});
  }
  // True once the server has been asked for a part of the file.
  bool PartAsked(const std::string& name) {
    for (const auto& request : W.FServer->Server->Log())
      if (request.count("file_name") && request.at("file_name").find(name) != std::string::npos)
        return true;
    return false;
  }
  // The installation is the old tree: the staged change of Core.bpl undone,
  // nothing of Extra.bpl, the deletion not done, no journal.
  void ExpectTheOldTree() {
    EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
    EXPECT_FALSE(fs::exists(W.Install / "Extra.bpl"));
    EXPECT_TRUE(fs::exists(W.Install / "lib" / "gone.so"));
    EXPECT_FALSE(fs::exists(W.Install / kJournalFileName));
  }
  // The client started again once, after the failed update.
  void ExpectTheClientStartedAgain() {
    ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000)) << W.Log();
    const auto records = ReadArgRecords(W.ArgsFile());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].back(), "/AFTERUPDATE");
  }
  TProgramWorld W;
};

TEST_F(HostileServer, APartThatTricklesInFailsTheRunAsALostConnection) {
  W.Put(W.Install / "Vsk2Clnt.ini", "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" +
                                        W.FServer->Server->Url() + "\nStallTimeout=1\n");
  // One byte a second: its 133 kilobytes would take a day and a half.
  W.ServerFaults("trickle_part=Extra.bpl");
  StartUpdater();
  ASSERT_TRUE(W.WaitForUpdaterEnd()) << W.Log();
  const std::string log = W.Log();
  // The question of a lost connection, answered No without anyone to answer.
  EXPECT_NE(log.find(std::string(kNoServerConnectionMsg) + "\r\rПопробовать восстановить?"),
            std::string::npos)
      << log;
  ExpectTheOldTree();
  ExpectTheClientStartedAgain();
}

TEST_F(HostileServer, TheEndOfTheSessionStopsAStalledPartAtOnceAndTheUpdateRollsBack) {
  // The server holds the part's reply for a minute.
  W.ServerFaults("stall_part=Extra.bpl");
  const pid_t updater = StartUpdater();
  ASSERT_TRUE(WaitFor([&] { return PartAsked("Extra.bpl"); }, 30000)) << W.Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply stalls
  const auto signalled = Clock::now();
  ASSERT_EQ(kill(updater, SIGTERM), 0);
  ASSERT_TRUE(WaitFor([&] { return !W.UpdaterRuns(); }, 30000)) << W.Log();
  EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(10)) << W.Log();
  const std::string log = W.Log();
  EXPECT_NE(log.find("System shutdown signal received."), std::string::npos) << log;
  EXPECT_EQ(log.find("Ошибка"), std::string::npos) << log;
  ExpectTheOldTree();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(W.ArgsFile())) << "the ending session starts no client";
}

TEST_F(HostileServer, APartFarLargerThanAskedForIsRefusedAsItArrives) {
  // 200 MB of base64 in the reply to a request for at most 100000 bytes.
  W.ServerFaults("huge_part=Extra.bpl");
  StartUpdater();
  ASSERT_TRUE(W.WaitForUpdaterEnd()) << W.Log();
  EXPECT_NE(W.Log().find(ReplyTooLargeText(size_t{1} << 20)), std::string::npos) << W.Log();
  ExpectTheOldTree();
  ExpectTheClientStartedAgain();
  // The server could send only what the connection buffers hold beyond the
  // megabyte the client took before it stopped reading.
  int64_t sent = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& line : W.FServer->Server->Log())
          if (line.count("fault")) sent = std::stoll(line.at("sent_bytes"));
        return sent >= 0;
      },
      20000));
  EXPECT_LT(sent, int64_t{32} << 20);
}

// A server that dies in the middle of a part's reply: over either transport
// the lost connection it is, asked about (the console answers No), with its
// cause in the boot log; the files that had arrived whole stay staged for a
// later run, the one cut short leaves nothing, and nothing of the refusal is
// shown, in English or at all.
TEST(HostileServerProgram, AServerThatDiesInAReplyIsALostConnectionThatKeepsWhatArrived) {
  for (const char* mode : {"HTTP", "CORBA"}) {
    SCOPED_TRACE(mode);
    TProgramWorld W(mode);
    W.ServerFaults("drop_connection=Extra.bpl");
    EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
    const std::string log = W.Log();
    EXPECT_NE(log.find(std::string(kNoServerConnectionMsg) + "\r\rПопробовать восстановить?"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string("Lost connection to the application server: ") +
                       kNoServerConnectionMsg),
              std::string::npos)
        << log;
    // The boot log tells how the run ended; the console shows no box for it.
    EXPECT_EQ(log.find("Operation aborted"), std::string::npos) << log;
    EXPECT_EQ(W.StdErr.find("Operation aborted"), std::string::npos) << W.StdErr;
    EXPECT_EQ(W.StdErr.find("Ошибка в процессе обновления"), std::string::npos) << W.StdErr;
    EXPECT_EQ(W.Read(W.Install / "Core.bpl.~new"), "new core, second edition");
    EXPECT_FALSE(fs::exists(W.Install / "Extra.bpl.~new"));
    EXPECT_FALSE(fs::exists(W.Install / "Extra.bpl.~prt"));
    EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
    EXPECT_TRUE(fs::exists(W.Install / "lib" / "gone.so"));
  }
}

// A part reply whose FILE element lies 100,000 elements deep (about 700 KB),
// for Core.bpl, the first file the update moves aside.
TEST(HostileServerProgram, ADeeplyNestedPartEndsTheUpdateWithItsErrorAndTheClientStartsAgain) {
  TProgramWorld W;
  W.ServerFaults("deep_part=Core.bpl");
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
  EXPECT_FALSE(fs::exists(W.Install / "Core.bpl.~del"));
  EXPECT_FALSE(fs::exists(W.Install / "Core.bpl.~new"));
  EXPECT_TRUE(fs::exists(W.Install / "lib" / "gone.so"));
  const std::string log = W.Log();
  EXPECT_NE(log.find("Ошибка в процессе обновления. \n\rТекст ошибки: Ответ сервера вложен"),
            std::string::npos)
      << log;
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000)) << log;
  const Items restarted = ReadArgRecords(W.ArgsFile()).back();
  EXPECT_NE(std::find(restarted.begin(), restarted.end(), "/AFTERUPDATE"), restarted.end());
}

}  // namespace
