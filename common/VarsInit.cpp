/*
 * Builds the mutex names and uses them for the single-instance checks. The updater mutex lives in
 * a file-level pointer, so it is held until ReleaseUpdaterMutex or the end of the process, whereas
 * the client's mutex is only looked up by name.
 */
#include "common/VarsInit.h"

#include <memory>

#include "common/KsParamStr.h"
#include "platform/NamedMutex.h"

TClientIdentity ClientIdentity;

namespace {

const char* const InstanceNameHead = "NRV Soft Mutex: ";
const char* const UpdaterMutexName = "NRV Soft Mutex: updater";

std::unique_ptr<platform::TNamedMutex> updaterMutex;

}  // namespace

std::string MakeInstanceName(const std::string& appFolderName, const std::string& prefix) {
  std::string tail = appFolderName + "_" + prefix;
  // Windows treats a backslash in a mutex name as a namespace separator; "A\B" with prefix "x"
  // ends in "A_B_x".
  for (char& c : tail)
    if (c == '\\') c = '_';
  return InstanceNameHead + tail;
}

std::string JoinNames(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return a + "_" + b;
}

bool AcquireUpdaterMutex() {
  if (updaterMutex) return false;  // already ours: a second take is not "anew"
  updaterMutex = platform::TNamedMutex::TryCreate(UpdaterMutexName);
  return updaterMutex != nullptr;
}

void ReleaseUpdaterMutex() { updaterMutex.reset(); }

bool IsClientInstanceRunning() {
  if (HasParam("/INSTANCE")) return false;
  if (ClientIdentity.InstanceName.empty()) return false;
  return platform::TNamedMutex::Exists(ClientIdentity.InstanceName);
}
