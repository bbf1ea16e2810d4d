#include "dialogs/NClipboard.h"

#include <algorithm>
#include <cctype>

#include "platform/CodePage.h"

namespace {
bool IsUtf8(const std::string& name) {
  std::string plain;
  for (char c : name)
    if (std::isalnum(static_cast<unsigned char>(c))) plain += std::tolower(c);
  return plain.empty() || plain == "utf8";
}
}  // namespace

std::vector<std::pair<std::string, std::string>> ClipboardFormats(const std::string& text,
                                                                  const std::string& codePage) {
  std::vector<std::pair<std::string, std::string>> formats{{"text/plain;charset=utf-8", text}};
  if (!IsUtf8(codePage))
    formats.emplace_back("text/plain;charset=" + codePage,
                         platform::Utf8ToCodePage(text, codePage));
  return formats;
}
