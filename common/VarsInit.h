// The names under which the program identifies itself, and its single-instance
// lock. ClientIdentity holds its load-time values until the start routine
// completes it from the command line and the main client's version.
#pragma once

#include <string>

struct TClientIdentity {
  std::string AppFolderName = "ClientUpdater";
  std::string MainExeName = "DeskHost.exe";
  std::string InstancePrefix;
  std::string RegistryName;
  std::string RegistryRoot = "\\Software\\NRV\\ClientUpdater\\";
  std::string LogSuffix;
  std::string IniFileName = "Vsk2Clnt.ini";
  std::string InstanceName;
};

// The process-wide identity. Changed only during start-up, on the main thread.
extern TClientIdentity ClientIdentity;

// "NRV Soft Mutex: " + appFolderName + "_" + prefix, with every backslash
// after the "NRV Soft Mutex: " part replaced by "_".
std::string MakeInstanceName(const std::string& appFolderName, const std::string& prefix);

// join(a, b): a when b is empty, b when a is empty, else a + "_" + b.
std::string JoinNames(const std::string& a, const std::string& b);

// Takes the mutex "NRV Soft Mutex: updater" for the rest of the process.
// True when this process took it; false when another updater holds it or it
// cannot be made.
bool AcquireUpdaterMutex();

// Lets the updater mutex go if this process holds it.
void ReleaseUpdaterMutex();

// False at once with "/INSTANCE"; else true exactly when somebody holds the
// mutex named InstanceName (never creates it).
bool IsClientInstanceRunning();
