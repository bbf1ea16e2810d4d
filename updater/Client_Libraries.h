// The program's one place where component libraries are made known for
// in-process creation: the client's plug-in libraries at start and the
// temporary copy of the bridge library.
#pragma once

#include <string>

// Registers the classes of every library in the folder (the current one when
// empty) that matches the mask. Fails with the registration's errors.
void RegisterClientLibraryFolder(const std::string& folder, const std::string& mask);

// Registers the classes of the library file, so that they are created from
// it. Fails with the registration's errors.
void RegisterBridgeLibrary(const std::string& path);
