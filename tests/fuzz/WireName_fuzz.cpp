// Feeds arbitrary names and masks to the boundary where names from the server
// or the parameters become paths of the installation. Refusing a name is how
// unsafe ones are rejected; findings are crashes, sanitizer reports, hangs,
// an accepted name whose path leaves the installation folder, and a mask
// match that differs from a plain dynamic-programming matcher.
// The first byte chooses what is tried: even, a wire name; odd, a name and a
// mask separated by the first line feed.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "install/ClientUpdateUtils.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"

namespace {

namespace fs = std::filesystem;

// An installation folder with a sub-folder and two files, made once and
// removed when the fuzzer ends.
const std::string& Root() {
  // Never destroyed, so that the clean-up at exit can still read it.
  static const std::string* root = [] {
    std::string pattern = (fs::temp_directory_path() / "wirename-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    fs::create_directories(fs::path(pattern) / "Sub");
    for (const char* name : {"Sub/File.dll", "Main.exe"}) {
      FILE* file = std::fopen((fs::path(pattern) / name).c_str(), "w");
      if (!file) std::abort();
      std::fclose(file);
    }
    return new std::string(pattern);
  }();
  static const bool cleanUp = [] {
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*root, ignored);
    });
    return true;
  }();
  (void)cleanUp;
  return *root;
}

// True when APath, taken lexically, names something strictly inside ARoot.
bool Inside(const std::string& ARoot, const std::string& APath) {
  const fs::path root = fs::path(ARoot).lexically_normal();
  const fs::path path = fs::path(APath).lexically_normal();
  const fs::path rel = path.lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

void CheckWireName(const std::string& AName) {
  std::string relative;
  try {
    relative = WireToRelative(AName);
  } catch (const platform::Exception&) {
    relative.clear();
  }
  if (!relative.empty()) {
    if (relative.size() != AName.size() || relative[0] == '/') std::abort();
    if (!Inside(Root(), Root() + "/" + relative)) std::abort();
  }
  try {
    const std::string path = ResolveInstallPath(Root(), AName);
    if (relative.empty() || !Inside(Root(), path)) std::abort();
  } catch (const platform::Exception&) {
    if (!relative.empty()) std::abort();  // both must refuse the same names
  }
}

// '*' any run, '?' one character; ASCII letters in any case.
bool ReferenceMatch(const std::string& AName, const std::string& AMask) {
  if (AName.empty() || AName == "." || AName == "..") return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::vector<std::vector<bool>> can(AName.size() + 1, std::vector<bool>(AMask.size() + 1));
  can[AName.size()][AMask.size()] = true;
  for (size_t n = AName.size() + 1; n-- > 0;)
    for (size_t m = AMask.size(); m-- > 0;) {
      if (AMask[m] == '*')
        can[n][m] = can[n][m + 1] || (n < AName.size() && can[n + 1][m]);
      else
        can[n][m] = n < AName.size() && (AMask[m] == '?' || fold(AMask[m]) == fold(AName[n])) &&
                    can[n + 1][m + 1];
    }
  return can[0][0];
}

bool PlainAscii(const std::string& AText) {
  for (char c : AText)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

void CheckMask(const std::string& AName, const std::string& AMask) {
  const bool match = platform::MatchesMask(AName, AMask);
  if (PlainAscii(AName) && PlainAscii(AMask) && match != ReferenceMatch(AName, AMask)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  if (AData[0] % 2 == 0) {
    CheckWireName(text);
  } else {
    // File names hold at most 255 bytes; masks are as short.
    const size_t split = text.find('\n');
    if (split == std::string::npos || split > 1024 || text.size() - split > 1025) return 0;
    CheckMask(text.substr(0, split), text.substr(split + 1));
  }
  return 0;
}
