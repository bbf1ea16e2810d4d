// The user's folders: application data, configuration, runtime and temporary.
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME, else ~/.local/share; created when missing. Fails with
// EOSError when it can be neither found nor created. No trailing separator.
std::string UserAppDataFolder();

// $XDG_CONFIG_HOME, else ~/.config; created when missing. No trailing separator.
std::string UserConfigFolder();

// A folder only this user can enter, for lock files: $XDG_RUNTIME_DIR when it
// is set and is a folder, else a 0700 folder of the user's under the
// temporary folder, checked to be a real folder owned by the user.
// Fails with EOSError when no such folder can be had.
std::string UserRuntimeFolder();

// $TMPDIR, else /tmp. No trailing separator.
std::string SystemTempFolder();

// Makes a new private (0700) folder under SystemTempFolder() with mkdtemp;
// its name starts with the prefix. Fails with EOSError.
std::string MakePrivateTempFolder(const std::string& prefix);

// Full path of the running program's file, and its folder (no trailing separator).
std::string ExePath();
std::string ExeFolder();

// Creates the folder with all missing parents (CreateDirectories); true when
// it exists afterwards, false with errno set otherwise. Never raises.
bool ForceDirectories(const std::string& path);

}  // namespace platform
