// A private world for one test: fresh folders for the user's data,
// configuration, runtime (named mutexes) and temporary files, set through the
// XDG variables and TMPDIR for this process and the processes it starts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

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
