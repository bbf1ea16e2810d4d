// Deep documents from short fuzz inputs. Hostile replies nest hundreds of
// thousands of levels (a few megabytes), far beyond the inputs a fuzzer
// grows, so an input "<prefix>\x01<middle>\x01<suffix>" stands for the prefix
// written many times, the middle, and the suffix as many times: "<a>\x01<b/>
// \x01</a>" is a document of 300,000 levels.
#pragma once

#include <algorithm>
#include <string>

namespace fuzz_support {

// Most levels an input stands for, and most bytes its document may take.
inline constexpr size_t kMaxNesting = 300000;
inline constexpr size_t kMaxNestedBytes = size_t{4} << 20;

// The document the input stands for; false for an input without two "\x01"
// separators (it stands for itself).
inline bool ExpandNesting(const std::string& AInput, std::string& ADocument) {
  const size_t first = AInput.find('\x01');
  const size_t second = first == std::string::npos ? first : AInput.find('\x01', first + 1);
  if (second == std::string::npos) return false;
  const std::string prefix = AInput.substr(0, first);
  const std::string middle = AInput.substr(first + 1, second - first - 1);
  const std::string suffix = AInput.substr(second + 1);
  const size_t unit = std::max<size_t>(prefix.size() + suffix.size(), 1);
  const size_t times = std::min(kMaxNesting, kMaxNestedBytes / unit);
  ADocument.clear();
  ADocument.reserve(times * unit + middle.size());
  for (size_t i = 0; i < times; ++i) ADocument += prefix;
  ADocument += middle;
  for (size_t i = 0; i < times; ++i) ADocument += suffix;
  return true;
}

}  // namespace fuzz_support
