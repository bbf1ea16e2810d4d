// The README's main job, scripts/demo.sh, run on this build's programs: a real
// update of an older installation from the reference server, started by the
// main client stand-in, ends with the installation equal to the reference and
// the client started again after the update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

// Runs the script with bash, its output (standard output and error) gathered;
// the whole process group is killed after a minute. Returns the exit status.
int RunDemo(const std::string& AScript, std::string& AOutput) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    setenv("UPDATER_DEMO_BIN", BIN_DIR, 1);
    execl("/bin/bash", "bash", AScript.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (char buffer[4096];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(-pid, SIGKILL);
      ADD_FAILURE() << "the demo did not end";
      break;
    }
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    AOutput.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(DemoScript, UpdatesTheOlderInstallationToTheReferenceAndStartsTheClientAgain) {
  std::string output;
  EXPECT_EQ(RunDemo(std::string(SOURCE_DIR) + "/scripts/demo.sh", output), 0) << output;
  for (const char* line : {
           "   files copied: 3 Core.bpl lib/render.so reports/Forms.bpl\n",
           "   files deleted: 1 lib/legacy.so\n",
           "   the installation now equals the reference: yes\n",
           "   lib/render.so is executable: yes\n",
           "   client started: 2 time(s), the last one with /AFTERUPDATE: yes\n",
       })
    EXPECT_NE(output.find(line), std::string::npos) << line << output;
}

}  // namespace
