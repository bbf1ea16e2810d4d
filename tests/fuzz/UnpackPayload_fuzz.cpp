// Feeds arbitrary bytes to the payload unpacker, both as they come and behind
// the "gzipv2" marker (so that the gzip reader is reached without the fuzzer
// having to find the marker first). A data error is how bad members are
// rejected; only crashes, hangs, sanitizer reports and broken invariants are
// findings: a failed unpack must leave the bytes as they were, and what
// unpacks must pack and unpack back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "wire/CompressionUtils.h"

namespace {

// Small enough to keep the fuzzer fast, large enough for every seed.
constexpr size_t kFuzzLimit = size_t{4} << 20;

void Unpack(const std::string& input) {
  std::string data = input;
  try {
    UnpackPayload(data, kFuzzLimit);
  } catch (const EZDecompressionError&) {
    if (data != input) std::abort();
    return;
  }
  if (data.size() > kFuzzLimit) std::abort();
  std::string again = data;
  PackPayload(again);
  UnpackPayload(again);
  // Packing keeps the content; unpacking trims trailing bytes below 33.
  if (again.size() > data.size() || data.compare(0, again.size(), again) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  Unpack(input);
  Unpack("gzipv2" + input);
  try {
    std::istringstream stream(input);
    ReadPayload(stream);
  } catch (const EZDecompressionError&) {
  }
  return 0;
}
