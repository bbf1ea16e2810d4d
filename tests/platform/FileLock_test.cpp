#include "platform/FileLock.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/Exceptions.h"
#include "platform/FileOpsFaults.h"
#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::TFileLock;

// What a child process found when it tried the lock.
enum TTry { Taken = 0, HeldElsewhere = 1, Refused = 2 };

int TryIn(const std::string& path) {
  try {
    return TFileLock::TryTake(path) ? Taken : HeldElsewhere;
  } catch (const platform::EOSError&) {
    return Refused;
  }
}

// Runs AWork in a child process and returns its exit code.
int InChild(const std::function<int()>& AWork) {
  const pid_t child = fork();
  if (child == 0) _exit(AWork());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FileLockTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetFileFaultHook({}); }
  testing_support::TSandbox Sandbox;
  std::string Path = (Sandbox.Root / "inst" / ".lock").string();
  void SetUp() override { fs::create_directories(Sandbox.Root / "inst"); }
};

// One holder at a time: another open of this process, another process; the
// lock ends with its holder, also one killed, and the file it leaves behind
// blocks nobody.
TEST_F(FileLockTest, OneHolderAtATimeAndAKilledHolderBlocksNobody) {
  {
    auto held = TFileLock::TryTake(Path);
    ASSERT_TRUE(held);
    EXPECT_FALSE(TFileLock::TryTake(Path)) << "a second open of this process";
    EXPECT_EQ(InChild([&] { return TryIn(Path); }), HeldElsewhere);
  }
  EXPECT_TRUE(fs::is_regular_file(Path)) << "the lock file stays";
  EXPECT_EQ(InChild([&] { return TryIn(Path); }), Taken);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    auto held = TFileLock::TryTake(Path);
    (void)!write(ready[1], held ? "y" : "n", 1);
    for (;;) pause();
  }
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  close(ready[1]);
  ASSERT_EQ(answer, 'y');
  EXPECT_FALSE(TFileLock::TryTake(Path));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(TFileLock::TryTake(Path)) << "the killed holder's lock ended with it";
}

// A program the holder starts never holds the lock: the descriptor is closed
// on exec, of a lock file made anew as of one that was there.
TEST_F(FileLockTest, AStartedProgramDoesNotInheritTheLock) {
  const fs::path out = Sandbox.Root / "fds";
  for (const char* what : {"made anew", "there before"}) {
    SCOPED_TRACE(what);
    auto held = TFileLock::TryTake(Path);
    ASSERT_TRUE(held);
    ASSERT_EQ(std::system(("ls -l /proc/self/fd > '" + out.string() + "'").c_str()), 0);
    const std::string listing = testing_support::ReadFile(out);
    EXPECT_NE(listing.find(out.string()), std::string::npos) << listing;
    // A file made unnamed shows there by its folder and no name of its own.
    EXPECT_EQ(listing.find((Sandbox.Root / "inst").string()), std::string::npos) << listing;
  }
}

// What stands in the lock file's place and is no file of its own is refused
// with the path, and nothing is made or changed through it.
TEST_F(FileLockTest, ALinkOrAnythingButAFileInItsPlaceIsRefused) {
  const fs::path elsewhere = Sandbox.Root / "elsewhere";
  struct Case {
    const char* What;
    std::function<void()> Plant;
  } cases[] = {
      {"a link to a file outside",
       [&] {
         std::ofstream(elsewhere) << "someone's file";
         fs::create_symlink(elsewhere, Path);
       }},
      {"a link leading nowhere", [&] { fs::create_symlink(elsewhere, Path); }},
      {"a folder", [&] { fs::create_directory(Path); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(Path.c_str(), 0666), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Path);
    fs::remove(elsewhere);
    c.Plant();
    const bool existed = fs::exists(elsewhere);
    try {
      TFileLock::TryTake(Path);
      ADD_FAILURE() << "taken";
    } catch (const platform::EOSError& e) {
      EXPECT_NE(e.Message.find(Path), std::string::npos) << e.Message;
    }
    EXPECT_EQ(fs::exists(elsewhere), existed);
    if (existed) {
      EXPECT_EQ(testing_support::ReadFile(elsewhere), "someone's file");
    }
  }
  // Making the file passes the file operations' checkpoint.
  fs::remove_all(Path);
  platform::SetFileFaultHook([&](platform::TFileOp op, const std::string& path) {
    return op == platform::TFileOp::Create && path == Path ? EACCES : 0;
  });
  EXPECT_THROW(TFileLock::TryTake(Path), platform::EOSError);
  EXPECT_FALSE(fs::exists(Path));
}

// The lock file lets exactly those who may write the folder take its lock:
// another user of a folder its group may write takes it, another user of a
// private folder is refused; the creator's umask plays no part.
TEST_F(FileLockTest, WhoeverMayWriteTheFolderMayTakeItsLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  constexpr gid_t kShared = 54321;  // the group of a shared installation
  constexpr uid_t kOther = 65534;   // another user, in that group
  fs::permissions(Sandbox.Root, fs::perms(0711));
  struct Case {
    const char* What;
    mode_t FolderMode;
    mode_t LockMode;
    gid_t LockGroup;
    TTry Other;
  } cases[] = {
      {"a private folder", 0755, 0600, 0, Refused},
      {"a folder of a group", 02775, 0660, kShared, Taken},
      {"a folder anyone may write", 01777, 0666, kShared, Taken},
  };
  const mode_t umask = ::umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const fs::path folder = Sandbox.Root / ("f" + std::to_string(c.FolderMode));
    fs::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), 0, kShared), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.FolderMode), 0);
    const std::string path = (folder / ".lock").string();
    TFileLock::TryTake(path).reset();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.LockMode);
    if (c.LockGroup) {
      EXPECT_EQ(st.st_gid, c.LockGroup);
    }
    EXPECT_EQ(InChild([&] {
                const gid_t groups[] = {kShared};
                if (setgroups(1, groups) != 0 || setgid(kOther) != 0 || setuid(kOther) != 0)
                  return 9;
                return TryIn(path);
              }),
              c.Other);
  }
  ::umask(umask);
}

}  // namespace
