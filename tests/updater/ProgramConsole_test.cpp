// The real program without windows: what it says on standard error and in
// the boot log, and that it still does its work.
#include <gtest/gtest.h>

#include "ProgramWorld.h"

namespace {

using namespace program_test;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A display that the session names but that cannot be opened: the program
// runs as without one, says so in the boot log, updates and starts the
// client again.
TEST(ProgramConsole, AnUnreachableDisplayRunsHeadless) {
  TProgramWorld W;
  ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X93"));
  W.FSandbox.Set("DISPLAY", ":93");  // QT_QPA_PLATFORM stays unset: Qt tries X11
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  const std::string log = W.Log();
  EXPECT_NE(log.find("Updater is starting..\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("The display could not be opened (DISPLAY=:93): running without windows"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Update kind: 2"), std::string::npos) << log;
  EXPECT_NE(log.find("Connection close: ok"), std::string::npos) << log;
  EXPECT_TRUE(W.InstallationEqualsReference()) << log;
  ASSERT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000))
      << "the client is started again";
  const auto records = ReadArgRecords(W.ArgsFile());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].back(), "/AFTERUPDATE");
}

// The wait for the client shows on the terminal, line breaks of messages are
// line breaks there, and the update error is in the boot log once.
TEST(ProgramConsole, ProgressAndMessagesReachTheTerminalAndTheLogOnce) {
  TProgramWorld W;
  const pid_t client = W.Spawn("/bin/sleep", {"60"});  // a client that never ends
  EXPECT_EQ(
      W.RunUpdater({"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(client), "/UPDATEKIND:2"}), 0);
  EXPECT_NE(W.StdErr.find("Обновление файлов программы: Ожидание завершения клиента\n"),
            std::string::npos)
      << W.StdErr;
  EXPECT_NE(W.StdErr.find("Обновление клиентской части: Ошибка в процессе обновления. \n"
                          "Текст ошибки: Не дождались завершения родительского процесса\n"),
            std::string::npos)
      << W.StdErr;
  EXPECT_EQ(W.StdErr.find('\r'), std::string::npos) << W.StdErr;
  const std::string log = W.Log();
  EXPECT_EQ(Count(log, "Ошибка в процессе обновления. \n\rТекст ошибки: Не дождались"), 1u) << log;
  EXPECT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000))
      << "the client is started again";
}

}  // namespace
