// Feeds arbitrary replies to what reads the application server's answers
// beyond the transport: the array text of the data fetch, its data version,
// the warnings and hints of task replies, and the file names of the update
// protocol. Findings are crashes, sanitizer reports, hangs, an array text
// that does not read back what was encoded, and an accepted file name that
// could lead out of the installation or name the update journal.
// The first byte chooses what is tried; the next two give cell counts (a
// byte from 0xF0 on a count of 2^16 to 2^31 - 1, as a hostile reply claims).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "install/UpdateJournal.h"
#include "platform/Exceptions.h"
#include "platform/TextFold.h"
#include "platform/Variant.h"
#include "session/NServerMain.Fetch.h"
#include "session/NServerMain.Replies.h"
#include "update/ClientUpdateClasses.Server.h"

namespace {

// Cells split from the text at line feeds, encoded, decoded: the same cells.
void RoundTrip(const std::string& text) {
  std::vector<platform::Variant> cells;
  size_t start = 0;
  for (size_t end; (end = text.find('\x01', start)) != std::string::npos; start = end + 1)
    cells.emplace_back(text.substr(start, end - start));
  cells.emplace_back(text.substr(start));
  platform::Variant array = platform::Variant::CreateArray({{0, int32_t(cells.size()) - 1}});
  for (size_t i = 0; i < cells.size(); ++i) array.PutElement(int32_t(i), cells[i]);
  const std::string encoded = EncodeArrayText(array);
  if (encoded == "emptyArray") return;
  // Carriage returns are dropped by the reader: cells holding one differ.
  if (text.find('\r') != std::string::npos) return;
  const platform::Variant decoded = DecodeArrayText(encoded + "\n", int32_t(cells.size()), 0, true);
  if (!(decoded == array)) std::abort();
}

void SafeName(const std::string& name) {
  std::string safe;
  try {
    safe = SafeServerFileName(name);
  } catch (const platform::Exception&) {
    return;
  }
  if (safe.empty() || safe[0] == '\\' || safe.find('/') != std::string::npos) std::abort();
  if (platform::SameText(safe, kJournalFileName) || platform::SameText(safe, kLockFileName))
    std::abort();
  // A drive letter is refused only where the name starts with one; later (or
  // after a leading "\") it is a plain name inside the installation here.
  if (name.size() >= 2 && name[1] == ':') std::abort();
  size_t start = 0;
  for (size_t end = 0; end != std::string::npos; start = end + 1) {
    end = safe.find('\\', start);
    const std::string part = safe.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int choice = data[0] % 5;
  const auto count = [](uint8_t AByte) -> int32_t {
    if (AByte < 0xF0) return AByte % 16;
    return AByte == 0xFF ? INT32_MAX : int32_t{1} << (AByte - 0xF0 + 16);
  };
  const int32_t a = count(data[1]), b = count(data[2]);
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  try {
    switch (choice) {
      case 0:
        DecodeArrayText(text, a, b, false);
        break;
      case 1:
        DecodeArrayText(text, a, 0, true);
        break;
      case 2:
        RoundTrip(text);
        break;
      case 3: {
        std::string warnings, hints;
        ExtractResultMessages(text, warnings, hints);
        ParseDataVersion(text);
        break;
      }
      case 4:
        SafeName(text);
        break;
    }
  } catch (const platform::Exception&) {
    // Refusing malformed input is the expected outcome.
  }
  return 0;
}
