// Named mutexes of the user's session, as lock files in the user's runtime
// folder held with open-file-description locks (like flock, they belong to the
// open file, so two opens in one process conflict too, and unlike flock they
// can be tested without being taken). A name is escaped into one file name, so no name can
// point outside that folder. Names compare exactly (case matters).
#pragma once

#include <memory>
#include <string>

namespace platform {

// The name as one file name of the runtime folder: letters, digits, '-' and
// '_' stay, every other byte becomes %XX.
std::string EscapeRuntimeName(const std::string& name);

// A held named mutex; the lock is released when the object is destroyed.
class TNamedMutex {
 public:
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;
  const std::string& Name() const { return FName; }

  // Takes the mutex. Returns the held mutex when this caller took it ("created
  // anew"); null when somebody else holds it or the lock file cannot be made.
  static std::unique_ptr<TNamedMutex> TryCreate(const std::string& name);

  // True when somebody (this process included) holds the mutex. Never creates it.
  static bool Exists(const std::string& name);

  // The lock file that stands for the name.
  static std::string LockFilePath(const std::string& name);

 private:
  TNamedMutex(std::string name, int fd) : FName(std::move(name)), FHandle(fd) {}
  std::string FName;
  int FHandle;
};

}  // namespace platform
