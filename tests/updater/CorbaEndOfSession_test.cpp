// The end of the session while the updater waits for the application server
// over CORBA: the server has stopped answering in the middle of a file, and
// SIGTERM ends the real program at once, its installation rolled back.
#include <gtest/gtest.h>

#include <chrono>

#include "ProgramWorld.h"
#include "common/VarsInit.h"

namespace {

using namespace program_test;

// What only an update that did not end in order leaves: files moved aside
// and the journal (staged ".~new" files stay for the next run by design).
std::vector<std::string> Unfinished(const fs::path& AFolder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".~del") || name == ".updater.journal") found.push_back(name);
  }
  return found;
}

TEST(CorbaEndOfSession, SigtermEndsAnUpdateWaitingForTheServerAndRollsItBack) {
  TProgramWorld W("CORBA");
  W.Put(W.ExitFile(), "");  // a client started meanwhile ends at once
  // The parts of Extra.bpl after its first get no answer.
  W.ServerFaults("corba_stall=Extra.bpl");
  const auto stalled = [&] {
    for (const auto& request : W.FServer->Server->Log())
      if (request.count("stalled")) return true;
    return false;
  };
  const pid_t updater = W.Spawn(W.Install / "updater.exe", {"/UPDATEMODE", "/UPDATEKIND:2"});
  ASSERT_GT(updater, 0);
  ASSERT_TRUE(WaitFor(stalled, 30000)) << W.Log();

  ASSERT_EQ(kill(updater, SIGTERM), 0);
  // Well before the server would answer again (30 s), and without the
  // stall time-out (60 s by default).
  ASSERT_TRUE(W.WaitForUpdaterEnd(10000)) << W.Log();
  const std::string log = W.Log();
  EXPECT_NE(log.find("System shutdown signal received."), std::string::npos) << log;
  EXPECT_NE(log.find("No reconnect, the session is ending: "), std::string::npos) << log;
  EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core");
  EXPECT_EQ(W.Read(W.Install / "lib" / "gone.so"), "a library the reference no longer has");
  EXPECT_FALSE(fs::exists(W.Install / "Extra.bpl"));
  EXPECT_EQ(Unfinished(W.Install), std::vector<std::string>{}) << log;
  // The session's end stops the run where it is: no error box, no client.
  EXPECT_NE(log.find("The session ends: the update run stops here"), std::string::npos) << log;
  EXPECT_EQ(log.find("Ошибка в процессе обновления"), std::string::npos) << log;
  EXPECT_EQ(log.find("Starting the client"), std::string::npos) << log;
}

}  // namespace
