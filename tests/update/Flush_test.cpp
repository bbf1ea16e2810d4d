// The flushes of an update as the system sees them: update_driver runs each
// engine's update under strace, and the trace of its system calls must show
// every staged file (written under its unfinished name) and the folder of
// every staged name flushed (fsync or fdatasync) before the commit moves the
// first staged file into place, every folder the update made a folder in (a
// new folder in a new folder included) flushed after that and before the
// first move too, every folder the commit changed flushed again after its
// last move, and every folder it deleted old files in flushed before the
// journal goes. Where strace cannot trace here (not installed, tracing not
// allowed), the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "install/InstallFixture.h"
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

// What a trace says: the line of each path's flushes, the moves of staged
// files into place (source, line), the folders made (parent, line), the old
// files deleted (path, line) and the journal's removal.
struct TTrace {
  std::map<std::string, std::vector<size_t>> Flushes;
  std::vector<std::pair<std::string, size_t>> Commits;
  std::set<std::string> CommittedFolders;
  std::vector<std::pair<std::string, size_t>> Made;     // parent folder, line
  std::vector<std::pair<std::string, size_t>> Deleted;  // old file, line
  size_t JournalGone = 0;

  explicit TTrace(const std::string& text) {
    // "123 fsync(5</path>) = 0", also "<unfinished ...>" while another
    // thread's call is reported; renames as "renameat2(AT_FDCWD</cwd>, "/from", ...";
    // folders as "mkdirat(3</parent>, "name", 0755) = 0" or "mkdir("/path", ...".
    const std::regex flush("(fsync|fdatasync)\\([0-9]+<([^>]*)>");
    const std::regex rename(
        "rename(at2?)?\\((AT_FDCWD[^,]*, )?\"([^\"]*)\", (AT_FDCWD[^,]*, )?\"([^\"]*)\"");
    const std::regex mkdirat("mkdirat\\([0-9]+<([^>]*)>, \"[^\"]*\"");
    const std::regex mkdir("mkdir\\(\"([^\"]*)\"");
    const std::regex unlink("unlink(at)?\\(([0-9]+<[^>]*>|AT_FDCWD[^,]*)?(, )?\"([^\"]*)\"");
    std::istringstream lines(text);
    std::string line;
    for (size_t at = 0; std::getline(lines, line); ++at) {
      std::smatch m;
      const bool done = line.find("= 0") != std::string::npos;
      if (std::regex_search(line, m, flush)) Flushes[m[2]].push_back(at);
      if (done && std::regex_search(line, m, rename)) {
        const std::string from = m[3], to = m[5];
        if ((from.ends_with(kNewSuffix) || from.ends_with(kPartSuffix)) && !IsStagingName(to)) {
          Commits.emplace_back(from, at);
          CommittedFolders.insert(FolderOf(to));
        }
      }
      if (done && std::regex_search(line, m, mkdirat)) Made.emplace_back(m[1], at);
      if (done && std::regex_search(line, m, mkdir)) Made.emplace_back(FolderOf(m[1]), at);
      if (done && std::regex_search(line, m, unlink)) {
        const std::string path = m[4];
        if (path.ends_with(kDelSuffix)) Deleted.emplace_back(path, at);
        if (path.ends_with(kJournalFileName)) JournalGone = at;
      }
    }
  }
  // True when the path was flushed after line from and before line to.
  bool FlushedBetween(const std::string& path, size_t from, size_t to) const {
    const auto found = Flushes.find(path);
    if (found == Flushes.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](size_t at) { return at > from && at < to; });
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
    Put("server/resources.xml", Resources);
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
  Put("share/Addons/X/y.so", "in a new folder of a new folder");
  Resources = std::string(kTestResources)
                  .replace(std::string(kTestResources).find("lib\\*.so"), 8,
                           "*\\*.so\"/><ITEM PATH=\"*\\*\\*.so");
  Sandbox.Set("UPDATE_DRIVER_RESOURCES", Resources);
  const std::string trace = (Sandbox.Root / "trace.txt").string();
  const std::string output = (Sandbox.Root / "driver.txt").string();
  const std::string source = Source();
  // The leak check of a sanitizer build cannot run under a tracer.
  ASSERT_EQ(Shell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -e "
                  "trace=fsync,fdatasync,rename,renameat,renameat2,mkdir,mkdirat,unlink,unlinkat "
                  "-o " +
                  Quoted(trace) + " " + Quoted(std::string(BIN_DIR) + "/update_driver") +
                  " update " + GetParam() + " " + Quoted(Install) + " " + Quoted(source) + " >" +
                  Quoted(output) + " 2>&1"),
            0)
      << testing_support::ReadFile(output);
  EXPECT_EQ(Read("inst/LIB/n11.so"), "new library");
  EXPECT_EQ(Read("inst/fresh/x.so"), "in a new folder");
  EXPECT_EQ(Read("inst/Addons/X/y.so"), "in a new folder of a new folder");
  const TTrace seen(testing_support::ReadFile(trace));
  ASSERT_GT(seen.Commits.size(), 15u);
  const size_t firstMove = seen.Commits.front().second;
  const size_t lastMove = seen.Commits.back().second;
  for (const auto& [staged, line] : seen.Commits) {
    EXPECT_TRUE(seen.FlushedBefore(staged, firstMove)) << staged;
    EXPECT_TRUE(seen.FlushedBefore(FolderOf(staged), firstMove)) << FolderOf(staged);
  }
  size_t made = 0;  // fresh, Addons and Addons/X
  for (const auto& [parent, line] : seen.Made) {
    if (parent != Install && !parent.starts_with(Install + "/")) continue;  // not the update's
    ++made;
    EXPECT_TRUE(seen.FlushedBetween(parent, line, firstMove)) << parent;
  }
  EXPECT_GE(made, 3u);
  for (const std::string& folder : seen.CommittedFolders)
    EXPECT_TRUE(seen.FlushedAfter(folder, lastMove)) << folder;
  ASSERT_FALSE(seen.Deleted.empty());
  ASSERT_GT(seen.JournalGone, seen.Deleted.back().second);
  for (const auto& [path, line] : seen.Deleted)
    EXPECT_TRUE(seen.FlushedBetween(FolderOf(path), seen.Deleted.back().second, seen.JournalGone))
        << path;
}

}  // namespace
