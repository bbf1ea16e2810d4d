// The settings of the reference application server: a small ini file in the
// server's folder (see README.md), read again whenever it changes, so that a
// test can change users, resources or faults between two runs of a client.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One reading of the settings. Immutable; shared by the requests that use it.
struct TAppConfig {
  std::string Root;            // the server's folder ("" without --root)
  std::string ReferenceDir;    // the reference installation ("" for none)
  std::string DataDir;         // the data files of the providers ("" for none)
  bool PackFileParts = false;  // file parts packed when the task allows it
  // Login (folded) -> password form "ver3:<MD5>"; empty: only "nobody".
  std::map<std::string, std::string> Users;
  // Certificate serial number -> login.
  std::map<std::string, std::string> Certificates;
  // Login or certificate fingerprint (folded) -> "1" (may be replaced) or "0".
  std::map<std::string, std::string> OpenSessions;
  // Attributes of the get_resource_description reply, in file order.
  std::vector<std::pair<std::string, std::string>> ResourceAttrs;
  // The resource list the server works with (its client_resource_description).
  std::string ResourceList;
  // Texts added as WARNINGS and HINTS to replies of the actions listed.
  std::vector<std::string> Warnings, Hints;
  std::vector<std::string> MessageActions;
  // Reference name (folded, no leading separator) -> the NAME to announce
  // for it instead (a test's hostile server).
  std::map<std::string, std::string> Renames;
  // Fault kind -> file names (folded, no leading separator) it applies to.
  std::map<std::string, std::vector<std::string>> Faults;

  // True when the fault is set for the file name (as the wire gives it).
  bool HasFault(const std::string& AKind, const std::string& AFileName) const;
  // True when replies to the action carry the configured messages.
  bool MessagesFor(const std::string& AAction) const;
};

// Reads the settings file when it has changed since the last reading.
class TAppConfigSource {
 public:
  // ARoot: the server's folder with "appserver.ini" (may be ""); AFilesDir:
  // the reference folder given on the command line (overrides the file's).
  TAppConfigSource(std::string ARoot, std::string AFilesDir);
  // The current settings. Thread-safe. A file that cannot be read gives the
  // settings of an empty file.
  std::shared_ptr<const TAppConfig> Get();

 private:
  std::shared_ptr<TAppConfig> Load() const;
  const std::string FRoot;
  const std::string FFilesDir;
  std::mutex FLock;
  std::shared_ptr<const TAppConfig> FConfig;
  timespec FMTime{};
  off_t FSize = -1;
  bool FLoaded = false;
};
