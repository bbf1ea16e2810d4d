/*
 * Wraps dlopen, dlsym and dladdr, keeping each handle it opens in one process-wide table guarded
 * by a mutex. Nothing here calls dlclose, so handles given out stay valid. The path check only
 * reads the file system and loading does not run it, so a caller that needs it calls it first.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/FileOps.h"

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
  // Held across dlopen too, so two threads asking for the same new path cannot both load it.
  std::lock_guard<std::mutex> guard(TableLock());
  auto found = Table().find(path);
  if (found != Table().end()) return found->second;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    throw Exception("Cannot load library \"" + path + "\": " + (reason ? reason : "unknown error"));
  }
  // Reached only on success, so a failed load is tried again on the next call.
  Table()[path] = handle;
  return handle;
}

void* LibrarySymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return "";
  std::error_code error;
  // A file deleted since it was loaded no longer resolves and gives "".
  const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::string() : path.string();
}

std::string LibraryFileProblem(const std::string& path) {
  if (path.empty() || path[0] != '/') return "the path \"" + path + "\" is not a full path";
  std::string part;
  // "<=" lets a trailing slash show up as an empty name: in "/opt/" start reaches 5, the size, and
  // the path is refused.
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..")
      return "the path \"" + path + "\" is not in its canonical form";
    part += "/" + name;
    const bool last = end == path.size();
    errno = 0;
    // The status is the link's own, so a symbolic link counts as neither file nor folder below.
    const TFileStatus status = GetLinkStatus(part);
    if (!status.Exists)
      return "\"" + part + "\" cannot be found: " + MakeOSError("", errno ? errno : ENOENT).Message;
    if (last && !status.IsRegular)
      return "\"" + part + "\" is not a regular file (a symbolic link, a folder or a device)";
    if (!last && !status.IsDirectory)
      return "\"" + part + "\" is not a real folder (a symbolic link or a file)";
    start = end + 1;
  }
  return "";
}

}  // namespace platform
