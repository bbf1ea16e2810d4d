/*
 * Exercises process handles and detached starts with real children. A handle is opened from a
 * process identifier and waited on with a limit in milliseconds. StartDetached returns the new
 * identifier or -1, and what the started shell received is read back from a file it writes.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/CommandLine.h"
#include "support/Sandbox.h"

using platform::TProcessHandle;
using platform::TWaitResult;

namespace {

using Clock = std::chrono::steady_clock;

// A child that sleeps until killed.
pid_t StartSleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sleep", "sleep", "30", nullptr);
    // Reached only if execl fails. _exit ends the child without running the exit handlers or
    // flushing the buffers copied from the test process.
    _exit(127);
  }
  return pid;
}

TEST(Process, OpenRefusesWhatCannotBeWaitedFor) {
  EXPECT_FALSE(TProcessHandle::Open(0));
  EXPECT_FALSE(TProcessHandle::Open(-5));
  pid_t done = fork();
  if (done == 0) _exit(0);
  waitpid(done, nullptr, 0);  // ended and reaped: the identifier is stale now
  EXPECT_FALSE(TProcessHandle::Open(done));
}

TEST(Process, WaitTimesOutThenSeesTheEnd) {
  pid_t pid = StartSleeper();
  auto process = TProcessHandle::Open(pid);
  ASSERT_TRUE(process);
  auto start = Clock::now();
  EXPECT_EQ(process->Wait(100), TWaitResult::TimedOut);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
  std::thread killer([pid] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGTERM);
  });
  // The kill comes after about 50 ms and the sleeper would last 30 seconds, so an end within this
  // limit can only come from the signal.
  EXPECT_EQ(process->Wait(5000), TWaitResult::Ended);
  killer.join();
}

TEST(Process, StartDetachedPassesEveryArgumentApart) {
  testing_support::TSandbox sandbox;
  auto out = sandbox.Root / "args";
  // For "sh -c", the word after the script becomes $0, here the output path, and the rest become
  // "$@". printf repeats its format for each argument and ends it with a zero byte, so an empty
  // argument still leaves its mark.
  std::vector<std::string> items = {"-c",         "printf '%s\\0' \"$@\" > \"$0\"",
                                    out.string(), "/X:1",
                                    "two words",  "q\"uote",
                                    "",           "Кириллица"};
  int pid = platform::StartDetached("/bin/sh", platform::JoinParamsText(items));
  ASSERT_GT(pid, 0);
  auto process = TProcessHandle::Open(pid);
  // A shell that is already gone gives no handle, and then there is nothing to wait for.
  if (process) {
    EXPECT_EQ(process->Wait(10000), TWaitResult::Ended);
  }
  std::string expected;
  // Starts at 3 to skip "-c", the script and the output path.
  for (size_t i = 3; i < items.size(); ++i) expected += items[i] + '\0';
  EXPECT_EQ(testing_support::ReadFile(out), expected);
}

TEST(Process, StartDetachedGivesTheProgramNoneOfTheStartersOpenFiles) {
  // A lock file, a socket or a pipe the starter holds (as one a script that
  // starts the starter under flock passes down) must not stay open in the
  // started client, which may run for hours.
  testing_support::TSandbox sandbox;
  const auto held = sandbox.Root / "held.lock";
  const int fd = open(held.c_str(), O_CREAT | O_RDWR, 0600);  // inheritable
  // Descriptors 0 to 2 are the standard streams, so the held file must lie above them for the
  // check to mean anything.
  ASSERT_GE(fd, 3);
  auto out = sandbox.Root / "fds";
  const int pid = platform::StartDetached(
      "/bin/sh", platform::JoinParamsText({"-c", "ls -l /proc/$$/fd > \"$0\"", out.string()}));
  ASSERT_GT(pid, 0);
  if (auto process = TProcessHandle::Open(pid)) {
    EXPECT_EQ(process->Wait(10000), TWaitResult::Ended);
  }
  close(fd);
  const std::string listing = testing_support::ReadFile(out);
  // The shell's own redirection must be listed. It proves that the listing was made; otherwise the
  // missing lock file below would prove nothing.
  EXPECT_NE(listing.find(out.string()), std::string::npos) << listing;
  EXPECT_EQ(listing.find(held.string()), std::string::npos) << listing;
}

TEST(Process, StartDetachedReportsAMissingProgram) {
  EXPECT_EQ(platform::StartDetached("/nonexistent/DeskHost.exe", "/AFTERUPDATE"), -1);
}

}  // namespace
