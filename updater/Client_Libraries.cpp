/*
 * Hands both kinds of registration on unchanged and catches nothing, so failures reach the caller.
 */
#include "updater/Client_Libraries.h"

#include "wire/KsComObj.h"

void RegisterClientLibraryFolder(const std::string& folder, const std::string& mask) {
  RegisterLibraryFolder(folder, mask);
}

void RegisterBridgeLibrary(const std::string& path) { RegisterLibraryClasses(path); }
