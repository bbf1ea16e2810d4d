// The manual page keeps up with the program: every switch and environment
// variable that updater.exe --help names, and every setting of Vsk2Clnt.ini
// that the program's sources read, stands in the page as man shows it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

// Gathers names from the program's help output and from its sources and looks each of them up in
// the rendered manual page. Output runs a shell command and returns its text, Matches picks names
// out of that text, and SettingsTheSourcesRead scans the source folders. The comparison goes one
// way: a name that stands only in the page is not reported. Each pattern is first tried on a few
// known names, since an empty set would pass every loop.
std::string Output(const std::string& command, const fs::path& scratch) {
  const fs::path out = scratch / "out.txt";
  // Input comes from /dev/null, so a command that reads it meets the end at once instead of
  // waiting.
  const int status = std::system((command + " >'" + out.string() + "' 2>&1 </dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
  return ReadFile(out);
}

// Group 1 leaves out the separator that a pattern matches before the name; the set drops repeats.
std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group) {
  std::set<std::string> found;
  for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
    found.insert((*m)[group].str());
  return found;
}

// The names of the settings the sources read from the connection settings
// file, in each of the ways they are read.
std::set<std::string> SettingsTheSourcesRead() {
  // One capture group for each way of reading, so one of the four is filled per match:
  // setting("URL") fills group 1. Another way needs its own group and a higher bound in the loop
  // below.
  const std::regex reads(
      R"re((?:\bsetting|ServerSetting|FlagSetting)\((?:AIni, )?"(\w+)"|GetClientIniParam\("(\w+)"\)|constexpr const char\* \w+Name = "(\w+)"|\bk\w+Key\[\] = "(\w+)")re");
  std::set<std::string> names;
  for (const char* folder : {"wire", "session", "update", "updater"})
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(SOURCE_DIR) / folder)) {
      const std::string text = ReadFile(entry.path());
      for (std::sregex_iterator m(text.begin(), text.end(), reads), end; m != end; ++m)
        for (int group = 1; group <= 4; ++group)
          if ((*m)[group].matched) names.insert((*m)[group].str());
    }
  return names;
}

TEST(ManualPage, NamesEverySwitchVariableAndSettingTheProgramKnows) {
  testing_support::TSandbox sandbox;
  const std::string page =
      Output("LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l '" MANUAL_PAGE "'", sandbox.Root);
  const std::string help = Output("'" BIN_DIR "/updater.exe' --help", sandbox.Root);

  // "/UPDATEKIND:2" would give "/UPDATEKIND"; a slash inside a path is skipped, as no separator
  // precedes it.
  const std::set<std::string> switches =
      Matches(help, std::regex(R"((?:^|[\s,])(/[A-Z]{3,}|/\?|--?[a-z][a-z-]*))"), 1);
  EXPECT_TRUE(switches.count("/UPDATEMODE") && switches.count("--help")) << help;
  for (const std::string& name : switches)
    EXPECT_NE(page.find(name), std::string::npos) << "switch " << name;

  // At least one underscore is required, so a plain word in capitals such as HTTP is not taken for
  // a variable.
  const std::set<std::string> variables =
      Matches(help, std::regex(R"(\b([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)\b)"), 1);
  EXPECT_TRUE(variables.count("CLIENTUPDATER_WAIT_STEP_MS")) << help;
  for (const std::string& name : variables)
    EXPECT_NE(page.find(name), std::string::npos) << "environment variable " << name;

  const std::set<std::string> settings = SettingsTheSourcesRead();
  for (const char* known : {"StallTimeout", "FilesInFlight", "URL", "SessionProvider", "LibPath"})
    EXPECT_TRUE(settings.count(known))
        << "the sources' ways of reading settings changed: " << known;
  const size_t section = page.find("НАСТРОЙКИ Vsk2Clnt.ini");
  ASSERT_NE(section, std::string::npos) << page;
  // Without the closing heading the length becomes huge and substr runs to the end of the page.
  const std::string settingsPart = page.substr(section, page.find("\nФАЙЛЫ\n", section) - section);
  for (const std::string& name : settings)
    EXPECT_TRUE(std::regex_search(settingsPart, std::regex("\\b" + name + "\\b")))
        << "setting " << name;
}

}  // namespace
