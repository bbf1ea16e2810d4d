// Feeds arbitrary bytes to the settings reader: as the bytes of a settings
// file (decoded by its byte-order mark or the code page) and as the
// connection settings text the server hands out, then merges the client
// parameter list from it. Only crashes, hangs, sanitizer reports and broken
// invariants are findings: what the reader holds must read back the same
// after it is written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "wire/ClientIniParams.h"

namespace {

void Read(const std::string& text) {
  platform::TMemIniFile ini;
  ini.SetText(text);
  const TClientParamList list = BuildClientParamList(ini);
  list.Value("ServerMode");
  list.Value("URL");
  platform::TMemIniFile again;
  again.SetText(ini.Text());
  for (const std::string& section : ini.Sections())
    for (const std::string& key : ini.Keys(section))
      if (key.find_first_of("[;\r\n") == std::string::npos && !key.empty() &&
          section.find_first_of("]\r\n") == std::string::npos &&
          again.ReadString(section, key) != ini.ReadString(section, key))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Read(bytes);
  Read(platform::DecodeText(bytes));
  return 0;
}
