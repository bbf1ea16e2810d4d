// What tests of the hand-over read back from the main client stand-in: the
// command lines DeskHost.exe records, and a bounded wait for them.
#pragma once

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Sandbox.h"

namespace testing_support {

// Reads the records DeskHost.exe appends: "ARGS n" and n length-prefixed
// items, one record per start.
inline std::vector<std::vector<std::string>> ReadArgRecords(const std::filesystem::path& file) {
  std::istringstream in(ReadFile(file));
  std::vector<std::vector<std::string>> records;
  std::string word;
  size_t count;
  while (in >> word >> count) {
    std::vector<std::string> items;
    for (size_t i = 0; i < count; ++i) {
      size_t length;
      in >> length;
      in.get();
      std::string item(length, '\0');
      in.read(item.data(), length);
      in.get();
      items.push_back(item);
    }
    records.push_back(items);
  }
  return records;
}

// True once ADone is true, checked every 10 ms for at most AMs milliseconds.
template <typename Predicate>
bool WaitFor(Predicate ADone, int AMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ADone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ADone();
}

}  // namespace testing_support
