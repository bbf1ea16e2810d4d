// Processes: the current id, waiting for another process to end, and starting
// a program detached from this one.
#pragma once

#include <memory>
#include <string>

namespace platform {

// The identifier of the running process.
int CurrentProcessId();

enum class TWaitResult { Ended, TimedOut, Failed };

// A process opened for waiting only. Through a pidfd, the process cannot be
// confused with a later one that reuses its identifier.
class TProcessHandle {
 public:
  ~TProcessHandle();
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;

  // Opens the running process with that identifier; null when there is none
  // (it has ended, the identifier is stale or not positive).
  static std::unique_ptr<TProcessHandle> Open(int pid);

  // Waits up to timeoutMs (0: only looks) for the process to end.
  TWaitResult Wait(int timeoutMs);

 private:
  TProcessHandle(int pid, int fd) : FPid(pid), FHandle(fd) {}
  int FPid;
  int FHandle;  // pidfd, or -1 when the kernel has none and kill(pid, 0) is polled
};

// Starts the program file with the arguments split from the parameter text
// (SplitParamsText), detached in a session of its own, standard input from
// /dev/null, no other file of the caller's open in it beyond standard
// output and error. Returns the new process's id, or -1 when it could not be started
// (errno tells why).
int StartDetached(const std::string& file, const std::string& paramsText);

}  // namespace platform
