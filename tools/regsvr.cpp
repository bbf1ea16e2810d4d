// regsvr [/U] LIBRARY
//
// Registers a component library in the registry store of the current user,
// the way the library itself says: loads it by its full path (a relative one
// is taken from the current folder) and calls its DllRegisterServer, which
// writes its classes, so that programs create them by name; with /U it calls
// DllUnregisterServer, which removes them again. Prints "registered <path>"
// (or "unregistered <path>"). Exit status 0 on success, 1 when the library
// cannot be loaded, has no such entry point or its entry point fails, 2 for
// wrong arguments.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ComObj.h"
#include "platform/DynamicLibrary.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace {

constexpr char kUsage[] =
    "usage: regsvr [/U] LIBRARY\n"
    "  Registers the component library's classes for the current user (its\n"
    "  DllRegisterServer); /U unregisters them (DllUnregisterServer).\n";

int Fail(const std::string& AText) {
  std::fprintf(stderr, "regsvr: %s\n", AText.c_str());
  return 1;
}

// Calls the library's entry point; the exit status.
int Run(const std::string& ALibrary, bool AUnregister) {
  const std::string path = std::filesystem::absolute(ALibrary).lexically_normal().string();
  const char* entryName = AUnregister ? "DllUnregisterServer" : "DllRegisterServer";
  try {
    void* library = platform::LoadLibraryByPath(path);
    const auto entry =
        reinterpret_cast<platform::TDllRegisterServer>(platform::LibrarySymbol(library, entryName));
    if (!entry) return Fail(path + " has no registration entry point (" + entryName + ")");
    const platform::HRESULT result = entry();
    if (platform::Failed(result)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
      return Fail(std::string(entryName) + " of " + path + " failed with " + code);
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  std::printf("%s %s\n", AUnregister ? "unregistered" : "registered", path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "/?" || arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (platform::SameText(arg, "/U") || arg == "-u")
      unregister = true;
    else if (!arg.empty())
      files.push_back(arg);
  }
  if (files.size() != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Run(files.front(), unregister);
}
