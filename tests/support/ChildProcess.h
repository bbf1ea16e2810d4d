// A program a test starts and stops: its standard output comes back through a
// pipe, it dies with the test process (PR_SET_PDEATHSIG) and is ended with
// SIGTERM (then SIGKILL) and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TChildProcess {
 public:
  // Starts the program with the arguments; fails with runtime_error.
  explicit TChildProcess(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = getpid();
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      dup2(pipeFds[1], STDOUT_FILENO);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(pipeFds[1]);
    FOut = pipeFds[0];
  }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess() {
    Stop();
    if (FOut >= 0) close(FOut);
  }

  // The next line of its standard output (without the line feed); fails when
  // none comes within ten seconds or the output ends.
  std::string ReadLine() {
    std::string line;
    for (char c = 0;;) {
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) throw std::runtime_error("no output from the child process");
      if (read(FOut, &c, 1) != 1) throw std::runtime_error("the child process ended");
      if (c == '\n') return line;
      line += c;
    }
  }

  // Ends the process (SIGTERM, SIGKILL after two seconds; a paused one is
  // let go on first) and reaps it.
  void Stop() {
    if (FPid <= 0) return;
    kill(FPid, SIGCONT);
    kill(FPid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) return void(FPid = -1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  // Waits up to AMs for the process to end by itself and reaps it: its exit
  // code, 128 + the signal that ended it; -1 while it still runs.
  int WaitForEnd(int AMs) {
    if (FPid <= 0) return FStatus;
    int status = 0;
    for (int waited = 0;; waited += 10) {
      if (waitpid(FPid, &status, WNOHANG) == FPid) break;
      if (waited >= AMs) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FPid = -1;
    FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return FStatus;
  }

  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FStatus = -1;  // once reaped by WaitForEnd
};

}  // namespace testing_support
