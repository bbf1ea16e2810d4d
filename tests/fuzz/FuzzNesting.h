// Deep documents from short fuzz inputs. Hostile replies nest hundreds of
// thousands of levels (a few megabytes), far beyond the inputs a fuzzer
// grows, so an input "\x01<prefix>\x01<middle>\x01<suffix>" stands for the
// prefix written many times, the middle, and the suffix as many times:
// "\x01<a>\x01<b/>\x01</a>" is a document of 300,000 levels. Only inputs that
// start with the separator stand for one, so that the others stay cheap.
#pragma once

#include <algorithm>
#include <string>

namespace fuzz_support {

// Most levels an input stands for, and most bytes its document may take.
inline constexpr size_t kMaxNesting = 300000;
inline constexpr size_t kMaxNestedBytes = size_t{4} << 20;

// The text written ATimes over, built by doubling (a few dozen appends).
inline std::string Repeat(const std::string& AText, size_t ATimes) {
  std::string out;
  out.reserve(AText.size() * ATimes);
  std::string block = AText;
  for (size_t n = ATimes; n > 0; n >>= 1, block += block)
    if (n & 1) out += block;
  return out;
}

// The document the input stands for; false for an input that does not start
// with "\x01" and hold two more (it stands for itself).
inline bool ExpandNesting(const std::string& AInput, std::string& ADocument) {
  if (AInput.empty() || AInput[0] != '\x01') return false;
  const size_t first = AInput.find('\x01', 1);
  const size_t second = first == std::string::npos ? first : AInput.find('\x01', first + 1);
  if (second == std::string::npos) return false;
  const std::string prefix = AInput.substr(1, first - 1);
  const std::string middle = AInput.substr(first + 1, second - first - 1);
  const std::string suffix = AInput.substr(second + 1);
  const size_t unit = std::max<size_t>(prefix.size() + suffix.size(), 1);
  const size_t times = std::min(kMaxNesting, kMaxNestedBytes / unit);
  ADocument = Repeat(prefix, times) + middle + Repeat(suffix, times);
  return true;
}

}  // namespace fuzz_support
