// The flushes of an update as the system sees them: update_driver runs each
// engine's update under strace, and the trace of its system calls must show
// every staged file and the folder of every staged name flushed (fsync or
// fdatasync) before the commit moves the first staged file into place, and
// every folder the commit changed flushed again after its last move. Where
// strace cannot trace here (not installed, tracing not allowed), the test is
// skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "InstallFixture.h"
#include "support/AppServerRoot.h"

namespace {

using namespace update_test;

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// What a trace says: the line of each path's flushes, and the moves of
// staged files into place (source, line).
struct TTrace {
  std::map<std::string, std::vector<size_t>> Flushes;
  std::vector<std::pair<std::string, size_t>> Commits;
  std::set<std::string> CommittedFolders;

  explicit TTrace(const std::string& text) {
    // "123 fsync(5</path>) = 0", also "<unfinished ...>" while another
    // thread's call is reported; renames as "renameat2(AT_FDCWD</cwd>, "/from", ...".
    const std::regex flush("(fsync|fdatasync)\\([0-9]+<([^>]*)>");
    const std::regex rename(
        "rename(at2?)?\\((AT_FDCWD[^,]*, )?\"([^\"]*)\", (AT_FDCWD[^,]*, )?\"([^\"]*)\"");
    std::istringstream lines(text);
    std::string line;
    for (size_t at = 0; std::getline(lines, line); ++at) {
      std::smatch m;
      if (std::regex_search(line, m, flush)) Flushes[m[2]].push_back(at);
      if (std::regex_search(line, m, rename) && std::string(m[3]).ends_with(kNewSuffix) &&
          !std::string(m[5]).ends_with(kNewSuffix) && line.find("= 0") != std::string::npos) {
        Commits.emplace_back(m[3], at);
        CommittedFolders.insert(FolderOf(m[5]));
      }
    }
  }
  // True when the path was flushed before the line.
  bool FlushedBefore(const std::string& path, size_t line) const {
    const auto found = Flushes.find(path);
    return found != Flushes.end() && !found->second.empty() && found->second.front() < line;
  }
  // True when the path was flushed after the line.
  bool FlushedAfter(const std::string& path, size_t line) const {
    const auto found = Flushes.find(path);
    return found != Flushes.end() && !found->second.empty() && found->second.back() > line;
  }
};

class FlushTest : public InstallFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  // The source argument of the driver: the shared folder, or the reference
  // server over it.
  std::string Source() {
    if (GetParam() == "share") return Share;
    Put("server/resources.xml", TUpdaterParams::Instance().ResData);
    Server = std::make_unique<testing_support::TAppServerRoot>(
        Sandbox.Root / "server", "[server]\nreference=" + Share +
                                     "\n[update]\nclient_resource_description=@resources.xml\n");
    return Server->Server->Url();
  }
  std::unique_ptr<testing_support::TAppServerRoot> Server;
};

INSTANTIATE_TEST_SUITE_P(Engines, FlushTest, ::testing::Values("share", "server"),
                         [](const auto& AInfo) { return AInfo.param; });

TEST_P(FlushTest, StagedFilesAndTheirFoldersReachTheDiskBeforeTheCommitMovesThem) {
  if (Shell("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace cannot trace here";
  MakeWorld();
  for (int i = 0; i < 12; ++i) Put("share/lib/n" + std::to_string(i) + ".so", "new library");
  Put("share/fresh/x.so", "in a new folder");
  TUpdaterParams::Instance().ResData =
      std::string(kTestResources)
          .replace(std::string(kTestResources).find("lib\\*.so"), 8, "*\\*.so");
  Sandbox.Set("UPDATE_DRIVER_RESOURCES", TUpdaterParams::Instance().ResData);
  const std::string trace = (Sandbox.Root / "trace.txt").string();
  const std::string output = (Sandbox.Root / "driver.txt").string();
  const std::string source = Source();
  // The leak check of a sanitizer build cannot run under a tracer.
  ASSERT_EQ(Shell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -e "
                  "trace=fsync,fdatasync,rename,renameat,renameat2 -o " +
                  Quoted(trace) + " " + Quoted(std::string(BIN_DIR) + "/update_driver") +
                  " update " + GetParam() + " " + Quoted(Install) + " " + Quoted(source) + " >" +
                  Quoted(output) + " 2>&1"),
            0)
      << testing_support::ReadFile(output);
  EXPECT_EQ(Read("inst/LIB/n11.so"), "new library");
  EXPECT_EQ(Read("inst/fresh/x.so"), "in a new folder");
  const TTrace seen(testing_support::ReadFile(trace));
  ASSERT_GT(seen.Commits.size(), 14u);
  const size_t firstMove = seen.Commits.front().second;
  const size_t lastMove = seen.Commits.back().second;
  for (const auto& [staged, line] : seen.Commits) {
    EXPECT_TRUE(seen.FlushedBefore(staged, firstMove)) << staged;
    EXPECT_TRUE(seen.FlushedBefore(FolderOf(staged), firstMove)) << FolderOf(staged);
  }
  for (const std::string& folder : seen.CommittedFolders)
    EXPECT_TRUE(seen.FlushedAfter(folder, lastMove)) << folder;
}

}  // namespace
