#include "updater/Client_Libraries.h"

#include "platform/Exceptions.h"

// PENDING: the component activation module (KsComObj) is not in this branch
// yet; these two calls are its only call sites in the program.
void RegisterClientLibraryFolder(const std::string& folder, const std::string& mask) {
  throw platform::Exception("Component registration is not available: " + folder + mask);
}

void RegisterBridgeLibrary(const std::string& path) {
  throw platform::Exception("Component registration is not available: " + path);
}
