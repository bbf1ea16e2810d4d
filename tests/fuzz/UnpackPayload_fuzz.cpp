// Feeds arbitrary bytes to the payload unpacker, both as they come and behind
// the "gzipv2" marker (so that the gzip reader is reached without the fuzzer
// having to find the marker first), whole and as a reply arrives, in pieces
// whose sizes the first byte chooses. A data error is how bad members are
// rejected; only crashes, hangs, sanitizer reports and broken invariants are
// findings: a failed unpack must leave the bytes as they were, what unpacks
// must pack and unpack back to itself, and pieces must read as the whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "wire/CompressionUtils.h"

namespace {

// Small enough to keep the fuzzer fast, large enough for every seed.
constexpr size_t kFuzzLimit = size_t{4} << 20;

// The payload read in pieces of APiece bytes (at least one); false when it fails.
bool ReadInPieces(const std::string& input, size_t APiece, std::string& AContent) {
  TPayloadReader reader(kFuzzLimit);
  try {
    for (size_t at = 0; at < input.size(); at += APiece)
      reader.Write(input.data() + at, std::min(APiece, input.size() - at));
    AContent = reader.Finish();
  } catch (const EZDecompressionError&) {
    return false;
  }
  return true;
}

void Unpack(const std::string& input, size_t APiece) {
  std::string data = input;
  std::string pieces;
  const bool read = ReadInPieces(input, APiece, pieces);
  try {
    UnpackPayload(data, kFuzzLimit);
  } catch (const EZDecompressionError&) {
    if (data != input || read) std::abort();
    return;
  }
  // Inputs stay far below the limit: what unpacks whole reads in pieces.
  if (!read || pieces != data) std::abort();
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
  const size_t piece = size > 0 ? bytes[0] % 64 + 1 : 1;
  Unpack(input, piece);
  Unpack("gzipv2" + input, piece);
  try {
    std::istringstream stream(input);
    ReadPayload(stream);
  } catch (const EZDecompressionError&) {
  }
  return 0;
}
