#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/Exceptions.h"

namespace platform {
namespace {

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, void*>& Table() {
  static std::map<std::string, void*> table;
  return table;
}

}  // namespace

void* LoadLibraryByPath(const std::string& path) {
  if (path.empty() || path[0] != '/')
    throw Exception("Library \"" + path + "\" is not given by its full path");
  std::lock_guard<std::mutex> guard(TableLock());
  auto found = Table().find(path);
  if (found != Table().end()) return found->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    throw Exception("Cannot load library \"" + path + "\": " + (reason ? reason : "unknown error"));
  }
  Table()[path] = handle;
  return handle;
}

void* LibrarySymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

}  // namespace platform
