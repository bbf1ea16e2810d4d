// Guards for the process-wide state a test changes: whatever happens in the
// test (a failed assertion included), the state is put back when the guard
// ends, so no test sees what another one left behind.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/Presenter.h"

namespace testing_support {

// Environment variables set or removed until the guard ends; each is then
// put back as it was before its first change.
class TEnvGuard {
 public:
  TEnvGuard() = default;
  // Sets one variable at once.
  TEnvGuard(const std::string& name, const std::string& value) { Set(name, value); }
  TEnvGuard(const TEnvGuard&) = delete;
  TEnvGuard& operator=(const TEnvGuard&) = delete;
  ~TEnvGuard() {
    for (const auto& [name, old] : FSaved) {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // Sets the variable.
  void Set(const std::string& name, const std::string& value) {
    Save(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Removes the variable.
  void Unset(const std::string& name) {
    Save(name);
    unsetenv(name.c_str());
  }

 private:
  void Save(const std::string& name) {
    if (FSaved.count(name)) return;
    const char* old = getenv(name.c_str());
    FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> FSaved;
};

// A copy of a process-wide value (ClientIdentity, ParamList(), a handler
// slot...) that is put back when the guard ends.
template <typename T>
class TRestore {
 public:
  explicit TRestore(T& value) : FValue(value), FSaved(value) {}
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;
  ~TRestore() { FValue = std::move(FSaved); }

 private:
  T& FValue;
  T FSaved;
};

// The platform's presenter in force until the guard ends. Code above the
// platform reaches its windows through the window factory (ScriptedWindows.h).
// Sets the process's file mode creation mask for a scope and puts the one
// before back. The mask is the whole process's: only for tests that run
// nothing else at the same time.
class TUmaskGuard {
 public:
  explicit TUmaskGuard(mode_t AMask) : FOld(::umask(AMask)) {}
  ~TUmaskGuard() { ::umask(FOld); }
  TUmaskGuard(const TUmaskGuard&) = delete;
  TUmaskGuard& operator=(const TUmaskGuard&) = delete;

 private:
  mode_t FOld;
};

class TPresenterGuard {
 public:
  explicit TPresenterGuard(std::shared_ptr<platform::IPresenter> presenter)
      : FSaved(platform::SetPresenter(std::move(presenter))) {}
  TPresenterGuard(const TPresenterGuard&) = delete;
  TPresenterGuard& operator=(const TPresenterGuard&) = delete;
  ~TPresenterGuard() { platform::SetPresenter(std::move(FSaved)); }

 private:
  std::shared_ptr<platform::IPresenter> FSaved;
};

}  // namespace testing_support
