// scripts/payment_server.sh, which the plug-in's scripts source to start the
// reference server on a private folder: the server and the folder go on
// every way out of the script that sourced it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/Sandbox.h"

namespace {

// How a script ended: its exit code (128 + the signal when one ended it)
// and its standard output.
struct TScriptRun {
  int Status = -1;
  std::string Output;
};

std::string Quoted(const std::string& AText) { return "'" + AText + "'"; }

// Runs bash on the script. Once the script's output holds AReady, it gets
// ASignal (0: none), its whole process group with AGroup as from a terminal.
// Gives up after twenty seconds.
TScriptRun RunScript(const std::string& script, int ASignal, bool AGroup,
                     const std::string& AReady) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    // As from a terminal, whatever the test program was started from (a
    // shell's background job ignores SIGINT, and a script cannot trap a
    // signal ignored on its entry).
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  TScriptRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (char buffer[256];;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(-pid, SIGKILL);
      ADD_FAILURE() << "the script did not end";
      break;
    }
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    const bool wasReady = run.Output.find(AReady) != std::string::npos;
    run.Output.append(buffer, static_cast<size_t>(got));
    if (ASignal && !wasReady && run.Output.find(AReady) != std::string::npos)
      kill(AGroup ? -pid : pid, ASignal);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Runs bash on a script that sources payment_server.sh with the build folder
// ABuild, then runs ABody; the signal comes once it writes the line "ready".
TScriptRun RunSourcing(const std::string& ABuild, const std::string& ABody, int ASignal = 0,
                       bool AGroup = false) {
  const std::string script = "set -euo pipefail\nroot=" + Quoted(SOURCE_DIR) +
                             "\nbuild=" + Quoted(ABuild) +
                             "\nsource \"$root/scripts/payment_server.sh\"\n" + ABody + "\n";
  return RunScript(script, ASignal, AGroup, "ready\n");
}

// The server's process identifier the script wrote ("server <pid>"); 0 when none.
pid_t ServerPid(const std::string& AOutput) {
  const size_t at = AOutput.find("server ");
  return at == std::string::npos ? 0 : std::stoi(AOutput.substr(at + 7));
}

TEST(PaymentServerScript, LeavesNoFolderAndNoServerBehindOnAnyWayOut) {
  testing_support::TSandbox sandbox;  // TMPDIR is the sandbox's own
  const std::string build = std::filesystem::path(BIN_DIR).parent_path().string();
  // A build whose server ends at once.
  const std::filesystem::path broken = sandbox.Root / "broken";
  std::filesystem::create_directories(broken / "bin");
  std::ofstream(broken / "bin/appserver") << "#!/bin/sh\necho 'cannot listen' >&2\nexit 1\n";
  std::filesystem::permissions(broken / "bin/appserver", std::filesystem::perms::owner_all);

  const std::string started = "echo server \"$PAYMENT_SERVER_PID\"\n";
  const std::string waiting = started + "echo ready\nwhile :; do sleep 0.1; done";
  struct Case {
    const char* Name;
    std::string Build, Body;
    int Signal;
    bool Group;
    int Status;
  } cases[] = {
      {"a normal end", build, started + "test -n \"$PAYMENT_URL\"", 0, false, 0},
      {"a failing command", build, started + "false", 0, false, 1},
      {"the server ending first", build, started + "kill -KILL \"$PAYMENT_SERVER_PID\"; sleep 0.2",
       0, false, 0},
      {"Ctrl+C", build, waiting, SIGINT, true, 130},
      {"SIGINT", build, waiting, SIGINT, false, 130},
      {"SIGTERM", build, waiting, SIGTERM, false, 143},
      {"SIGHUP", build, waiting, SIGHUP, false, 129},
      {"a server that does not start", broken.string(), "echo reached", 0, false, 1},
  };
  for (const Case& c : cases) {
    const TScriptRun run = RunSourcing(c.Build, c.Body, c.Signal, c.Group);
    EXPECT_EQ(run.Status, c.Status) << c.Name << "\n" << run.Output;
    EXPECT_EQ(run.Output.find("reached"), std::string::npos) << c.Name;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Root / "tmp"))
      ADD_FAILURE() << c.Name << " left " << entry.path();
    if (const pid_t server = ServerPid(run.Output)) {
      EXPECT_NE(kill(server, 0), 0) << c.Name << ": the server still runs";
      if (kill(server, 0) == 0) kill(server, SIGKILL);
    }
    if (c.Build == build) {
      EXPECT_NE(ServerPid(run.Output), 0) << c.Name << ": the server did not start";
    }
    std::filesystem::remove_all(sandbox.Root / "tmp");
    std::filesystem::create_directories(sandbox.Root / "tmp");
  }
}

// scripts/deskhost.sh, which a person runs to try the plug-in: the client
// opens the object, and Ctrl+C on the terminal ends the client, the script,
// the server and its folder.
TEST(DeskHostScript, CtrlCEndsTheClientAndLeavesNothingBehind) {
  testing_support::TSandbox sandbox;  // TMPDIR is the sandbox's own
  sandbox.Set("QT_QPA_PLATFORM", "offscreen");
  sandbox.Set("DESKHOST_PASSWORD", "ivanov123");
  const std::string build = std::filesystem::path(BIN_DIR).parent_path().string();
  const TScriptRun run = RunScript("build=" + Quoted(build) + " exec bash " +
                                       Quoted(std::string(SOURCE_DIR) + "/scripts/deskhost.sh"),
                                   SIGINT, true, "opened Payment.ExtStatusModule");
  EXPECT_NE(run.Output.find("opened Payment.ExtStatusModule: Внешние статусы\nclosed 0\n"),
            std::string::npos)
      << run.Output;
  EXPECT_EQ(run.Status, 130) << run.Output;
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.Root / "tmp"))
    ADD_FAILURE() << "left " << entry.path();
}

}  // namespace
