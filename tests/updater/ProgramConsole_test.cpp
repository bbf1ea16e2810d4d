// The real program without windows: what it says on standard error and in
// the boot log, and that it still does its work.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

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
  // The terminal hears it once, from the program, not from Qt.
  EXPECT_EQ(
      Count(W.StdErr, "Не удалось открыть дисплей (DISPLAY=:93): программа работает без окон."), 1u)
      << W.StdErr;
  for (const char* qt : {"qt.qpa", "could not connect to display", "Qt platform plugin"})
    EXPECT_EQ(W.StdErr.find(qt), std::string::npos) << qt << "\n" << W.StdErr;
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

// The lines of the progress on the terminal (the caption taken off).
std::vector<std::string> ProgressLines(const std::string& AStdErr) {
  const std::string caption = "Обновление файлов программы: ";
  std::istringstream lines(AStdErr);
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(caption, 0) == 0) found.push_back(line.substr(caption.size()));
  return found;
}

// Each file of an update, from the server or from a share, is one line on the
// terminal as it is done: its number of how many in the order files are
// done, its name (written as the installation names it) and bytes, the bytes
// so far; the deleted files' lines come after the copies, without a rate.
TEST(ProgramConsole, EachFileOfAnUpdateIsOneLineWithItsNumberAndBytes) {
  struct Case {
    const char* Kind;
    const char* Done;  // the word for a file that has arrived
  } cases[] = {{"2", "получен"}, {"4", "скопирован"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("update kind ") + c.Kind);
    TProgramWorld W;
    Items args = {"/UPDATEMODE", std::string("/UPDATEKIND:") + c.Kind};
    if (std::string(c.Kind) == "4") {
      const fs::path share = W.FSandbox.Root / "share";
      fs::copy(W.Reference(), share, fs::copy_options::recursive);
      W.Put(share / "orblink.dll", "the share holds the bridge library");
      args.push_back("/UPDATESHAREPATH:" + share.string());
    }
    EXPECT_EQ(W.RunUpdater(args), 0) << W.StdErr;
    EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
    const std::regex fileLine("Файл (\\d+) из (\\d+) (" + std::string(c.Done) +
                              "|удалён): ([^,;]+)(, [^;]+; всего .+)?");
    std::vector<std::string> files;
    bool deleting = false;
    for (const std::string& text : ProgressLines(W.StdErr)) {
      // A slow machine may also print the figures of a long file, after its status.
      if (text == "Процесс обновления.." || text.starts_with("Копируется файл: ") ||
          text.starts_with("Готово "))
        continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, fileLine)) << "one line per file, no other: " << text;
      EXPECT_EQ(std::stoul(m[1].str()), files.size() + 1) << "numbered as they are done: " << text;
      EXPECT_FALSE(m[4].str().starts_with("\\")) << "names are written one way: " << text;
      if (m[3].str() == "удалён") {
        deleting = true;
        EXPECT_FALSE(m[5].matched) << "a deletion tells no bytes and no rate: " << text;
      } else {
        EXPECT_FALSE(deleting) << "the deletions follow the copies: " << text;
        EXPECT_TRUE(m[5].matched) << text;
      }
      files.push_back(text);
    }
    ASSERT_GE(files.size(), 3u) << W.StdErr;
    for (const std::string& text : files)
      EXPECT_NE(text.find(" из " + std::to_string(files.size()) + " "), std::string::npos) << text;
    const auto has = [&](const std::string& part) {
      return std::any_of(files.begin(), files.end(),
                         [&](const std::string& f) { return f.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has(std::string(c.Done) + ": Extra.bpl, 244,1 КБ; всего ")) << W.StdErr;
    EXPECT_TRUE(has("удалён: lib\\gone.so")) << W.StdErr;
  }
}

// A file that takes a while does not leave the terminal silent until it is
// done: every few seconds a line tells the files done of how many, the bytes
// so far and the rate, after the status that names the file.
TEST(ProgramConsole, ALongFileTellsItsProgressEveryFewSeconds) {
  TProgramWorld W;
  W.Put(W.Reference() / "big.bpl", std::string(1000000, 'b'));  // ten parts
  W.ServerFaults("slow_part=big.bpl");                          // each a quarter of a second late
  // One part at a time, so that the file takes a while to come.
  const fs::path settings = W.Install / "Vsk2Clnt.ini";
  W.Put(settings, "[COMMON]\r\nPartsInFlight=1\r\n" + testing_support::ReadFile(settings));
  EXPECT_EQ(W.RunUpdater({"/UPDATEMODE", "/UPDATEKIND:2"}), 0) << W.StdErr;
  EXPECT_TRUE(W.InstallationEqualsReference()) << W.Log();
  const std::vector<std::string> lines = ProgressLines(W.StdErr);
  const auto done = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" получен: big.bpl, 976,6 КБ; всего ") != std::string::npos;
  });
  ASSERT_NE(done, lines.end()) << W.StdErr;
  const std::regex figures("Готово \\d+ из \\d+, [\\d,]+ (байт|КБ|МБ), [\\d,]+ (байт|КБ|МБ)/с");
  const auto running = std::find_if(lines.begin(), done, [&](const std::string& line) {
    return std::regex_match(line, figures);
  });
  ASSERT_NE(running, done) << "no line while the file came: " << W.StdErr;
  EXPECT_NE(std::find(lines.begin(), running, "Копируется файл: big.bpl"), running) << W.StdErr;
}

// A settings store that cannot be used: the user reads in Russian which file
// is at fault and what to do, the start still writes its lines, nothing is
// updated, and in update mode the client is started again. The file stays.
TEST(ProgramConsole, ABrokenSettingsStoreIsNamedAndTheClientStillStarts) {
  struct Case {
    const char* What;
    bool UpdateMode;
    const char* Shown;  // the message's beginning, before the file's name
  } cases[] = {
      {"not a database", true, "Файл настроек программы обновления повреждён: "},
      {"not a database", false, "Файл настроек программы обновления повреждён: "},
      {"a folder", true, "Не удалось открыть файл настроек программы обновления "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.What) + (c.UpdateMode ? " in update mode" : ""));
    TProgramWorld W;
    const fs::path store = W.FSandbox.Root / "config/ClientUpdater/registry/HKEY_CURRENT_USER.db";
    fs::create_directories(store.parent_path());
    if (std::string(c.What) == "a folder")
      fs::create_directories(store / "old");
    else
      W.Put(store, std::string(8192, 'x'));
    const std::string before = W.Read(store);
    Items args = {"/UPDATEKIND:2"};
    if (c.UpdateMode) args.insert(args.begin(), "/UPDATEMODE");
    EXPECT_EQ(W.RunUpdater(args), 1) << W.StdErr;
    const std::string shown =
        std::string("Обновление клиентской части: ") + c.Shown + "\"" + store.string() + "\".\n\n";
    EXPECT_EQ(W.StdErr.rfind(shown, 0), 0u) << W.StdErr;
    EXPECT_NE(W.StdErr.find("при следующем запуске программа создаст файл настроек заново"),
              std::string::npos)
        << W.StdErr;
    EXPECT_EQ(W.StdErr.find("file is not a database"), std::string::npos) << W.StdErr;
    const std::string log = W.Log();
    EXPECT_NE(log.find("Updater is starting..\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Registry store " + store.string() + ": "), std::string::npos) << log;
    EXPECT_EQ(Count(log, std::string(c.Shown) + "\"" + store.string()), 1u) << log;
    EXPECT_NE(log.find("Updater finished"), std::string::npos) << log;
    EXPECT_EQ(W.Read(W.Install / "Core.bpl"), "old core") << "nothing is updated";
    EXPECT_EQ(W.Read(store), before) << "the file is left for the user";
    if (c.UpdateMode) {
      EXPECT_TRUE(WaitFor([&] { return !ReadArgRecords(W.ArgsFile()).empty(); }, 20000))
          << "the client is started again";
    } else {
      EXPECT_FALSE(fs::exists(W.ArgsFile())) << "started by hand, no client is started";
    }
  }
}

}  // namespace
