// The start routine of the program, run once right after the single-instance
// lock is taken: it completes the client identity (the connection settings
// file, the instance names, the registry root that follows the main client's
// version, filled from an older version's key when new), makes the client's
// plug-in libraries known when the program runs under another name, installs
// the instance hook (another process asks the running updater to come to the
// front; the end of the desktop session ends it in order), loads the
// updater's settings and fixes the formatting of dates and numbers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

// A version's two leading numbers: the high and low halves of the most
// significant word of a file version.
struct TMajorMinor {
  int Major = 0;
  int Minor = 0;
};

// "\Software\NRV\" + AppFolderName + "\".
std::string RegistryBase();

// The main program's version, read from its version resource without running
// it; nothing when the file is missing or has no version resource.
std::optional<TMajorMinor> ReadMainProgramVersion(const std::string& mainProgramPath);

// The registry root for the version and registry name: join(base + "M.m",
// name) + "\" with the version, join(base, name) + "\" without one (join as
// JoinNames; base is RegistryBase()).
std::string VersionedRegistryRoot(const std::optional<TMajorMinor>& version,
                                  const std::string& registryName);

// Fills a new versioned root from an older version's key in the current
// user's hive: nothing when the root exists or minor is 0; otherwise the key
// of minor - 1, or, when that is missing and minor > 1, the key of minor - 2,
// is copied with its values and subkeys (the source stays). Returns the
// source key copied, "" when nothing was. Fails with the registry store's
// errors.
std::string MigrateRegistryRoot(const TMajorMinor& version, const std::string& registryName);

// Registers the classes of the libraries in the folder that match the mask
// (an empty folder is the current one).
using TRegisterLibraryFolder =
    std::function<void(const std::string& folder, const std::string& mask)>;

// Makes the client's plug-in libraries known when the program's file name,
// in lower case, is not "updater.exe": each entry of "LibPath" of the
// connection settings file (split at ";" and blanks, quotes keep blanks) is
// registered as a mask with an empty folder, with the program's folder made
// current meanwhile (the old current folder comes back also on failure);
// without entries, "*.ocx" of the program's folder. Errors of the
// registration propagate.
void RegisterClientLibraries(const std::string& exeFileName, const std::string& exeFolder,
                             const std::string& iniFileName,
                             const TRegisterLibraryFolder& registerFolder);

// The start routine, on the main thread, after the updater mutex was taken and
// once the application object exists. mainProgramPath is the main client's
// file in the updater's folder. Completes ClientIdentity (IniFileName,
// InstancePrefix, RegistryName, RegistryRoot, LogSuffix, InstanceName),
// migrates the settings, installs the instance hook with ABringToFront (the
// action that restores and raises the program's windows when another process
// asks; one that does nothing without a display), loads TUpdaterParams and
// fixes the formatting. An empty ABringToFront fails at once
// (platform::Exception): the program must wire it. A settings store that cannot be used fails with
// platform::ERegistryStoreError after every other step has run (the identity
// is complete, TUpdaterParams is not loaded). Other errors of the registry
// copy, of loading the settings and of registering libraries propagate.
void InitClientProcess(const std::string& mainProgramPath, std::function<void()> ABringToFront);

// The user's message for a settings store the program cannot use: which file,
// what is wrong with it and what the user can do.
std::string SettingsStoreMessage(const platform::ERegistryStoreError& error);

// The instance message: restores and raises the program's windows through the
// action the start routine was given (nothing before it ran).
void HandleInstanceMessage();

// The end of the session (SIGTERM, SIGHUP): writes "System shutdown signal
// received." and "<AppFolderName> Client <version> successfully quitted." to
// the boot log and asks the message loop to end (ApplicationTerminated).
void HandleEndOfSession();

// True once the end of the session asked the program to end: the message loop
// is not entered again, waits stop and no update starts.
bool ApplicationTerminated();

// Removes the instance hook (the channel, the signal handling); call on the
// main thread before the application object goes. Nothing when none is there.
void RemoveInstanceHook();
