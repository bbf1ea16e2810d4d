// A private world for one test: fresh folders for the user's data,
// configuration, runtime (named mutexes) and temporary files, set through the
// XDG variables and TMPDIR for this process and the processes it starts.
// When it ends, so does every process started in it that still runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/Guards.h"

namespace testing_support {

class TSandbox {
 public:
  TSandbox() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/ut-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Root = pattern;
    for (const char* sub : {"data", "config", "runtime", "tmp"})
      std::filesystem::create_directories(Root / sub);
    std::filesystem::permissions(Root / "runtime", std::filesystem::perms::owner_all);
    Set("XDG_DATA_HOME", (Root / "data").string());
    Set("XDG_CONFIG_HOME", (Root / "config").string());
    Set("XDG_RUNTIME_DIR", (Root / "runtime").string());
    Set("TMPDIR", (Root / "tmp").string());
  }
  ~TSandbox() {
    EndProcessesStartedHere();
    std::error_code ec;
    // Give back write permission that a test took away, then remove all.
    for (auto it = std::filesystem::recursive_directory_iterator(Root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Root, ec);
  }

  // Sets an environment variable until the sandbox ends.
  void Set(const std::string& name, const std::string& value) { FEnv.Set(name, value); }
  // Removes an environment variable until the sandbox ends.
  void Unset(const std::string& name) { FEnv.Unset(name); }

  std::filesystem::path Root;

 private:
  // The processes that still run with this sandbox's folders in their
  // environment: those started in it (by the test or by what the test
  // started), whatever session or process group they went to.
  std::vector<pid_t> StartedHere() const {
    std::vector<std::string> marks;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"})
      marks.push_back(std::string(name) + "=" + Root.string() + "/");
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      if (pid == getpid()) continue;
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      const std::string environ((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
      for (size_t at = 0; at < environ.size();) {
        const size_t end = std::min(environ.find('\0', at), environ.size());
        const std::string item = environ.substr(at, end - at);
        if (std::any_of(marks.begin(), marks.end(),
                        [&](const std::string& m) { return item.rfind(m, 0) == 0; })) {
          found.push_back(pid);
          break;
        }
        at = end + 1;
      }
    }
    return found;
  }
  // Ends them: SIGTERM, then SIGKILL for what still runs two seconds later.
  // A program started detached (the client the updater starts again, an
  // updater a client starts) has left the test's process group: nothing else
  // would end it, and it would wait for a world that is gone.
  void EndProcessesStartedHere() const {
    std::vector<pid_t> running = StartedHere();
    for (pid_t pid : running) kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      running = StartedHere();
    }
    for (pid_t pid : running) kill(pid, SIGKILL);
  }

  TEnvGuard FEnv;
};

// The file's bytes; "" when it cannot be read. One block read: tests compare
// programs of many megabytes.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return {};
  std::string data(static_cast<size_t>(size), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace testing_support
