#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"

extern char** environ;

namespace platform {

int CurrentProcessId() { return static_cast<int>(getpid()); }

namespace {

bool ProcessAlive(int pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// A child of ours that has ended but is not yet reaped still answers
// kill(pid, 0). Looks without reaping: the child's status stays for its owner.
bool ChildEnded(int pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

std::unique_ptr<TProcessHandle> TProcessHandle::Open(int pid) {
  if (pid <= 0) return nullptr;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    if (errno == ESRCH || errno == EINVAL) return nullptr;
    if (!ProcessAlive(pid)) return nullptr;  // no pidfd support: poll the id
  }
  return std::unique_ptr<TProcessHandle>(new TProcessHandle(pid, fd));
}

TProcessHandle::~TProcessHandle() {
  if (FHandle >= 0) close(FHandle);
}

TWaitResult TProcessHandle::Wait(int timeoutMs) {
  if (FHandle >= 0) {
    struct pollfd p = {FHandle, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return TWaitResult::Failed;
    return r == 0 ? TWaitResult::TimedOut : TWaitResult::Ended;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (ChildEnded(FPid) || !ProcessAlive(FPid)) return TWaitResult::Ended;
    if (std::chrono::steady_clock::now() >= deadline) return TWaitResult::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int StartDetached(const std::string& file, const std::string& paramsText) {
  std::vector<std::string> args = SplitParamsText(paramsText);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The program keeps none of the starter's other files: a lock or a socket
  // passed down to the starter would otherwise stay held as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return static_cast<int>(pid);
}

}  // namespace platform
