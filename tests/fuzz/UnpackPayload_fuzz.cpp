// Feeds arbitrary bytes to the payload unpacker, both as they come and behind
// the "gzipv2" marker (so that the gzip reader is reached without the fuzzer
// having to find the marker first), whole and as a reply arrives, in pieces
// whose sizes the first byte chooses. A data error is how bad members are
// rejected; only crashes, hangs, sanitizer reports and broken invariants are
// findings: a failed unpack must leave the bytes as they were, what unpacks
// must pack and unpack back to itself, and pieces must read as the whole.
// The bytes also stand as the deflate data of a member, read against zlib's
// inflate: where zlib takes them, the member (with the trailer of zlib's
// content) must unpack to zlib's content; where zlib refuses them, the
// member (with the trailer of what zlib made of them before it stopped) must
// be refused too, but for Huffman codes that are incomplete or
// over-subscribed: ISA-L reads those as they stand, and only the trailer
// refuses what came of them.
#include <zlib.h>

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

// zlib's reading of raw deflate data: true with the content and the bytes
// of deflate data used when they end a stream, false when zlib refuses them
// (AMessage its reason) or they end before the stream does.
bool ZlibInflate(const std::string& AData, std::string& AContent, size_t& AUsed,
                 std::string& AMessage) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  z.avail_in = static_cast<uInt>(AData.size());
  AContent.clear();
  int rc = Z_OK;
  char out[16384];
  while (rc == Z_OK && AContent.size() <= kFuzzLimit) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    AContent.append(out, sizeof out - z.avail_out);
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
  }
  AUsed = AData.size() - z.avail_in;
  AMessage = z.msg ? z.msg : "";
  inflateEnd(&z);
  return rc == Z_STREAM_END && AContent.size() <= kFuzzLimit;
}

// The bytes as the deflate data of a member, against zlib's reading of them.
void AgainstZlib(const std::string& AData, size_t APiece) {
  std::string content;
  size_t used = 0;
  std::string message;
  const bool taken = ZlibInflate(AData, content, used, message);
  std::string member = std::string("gzipv2\x1F\x8B\x08\0\0\0\0\0\0\0", 16);
  member.append(AData, 0, taken ? used : AData.size());
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size());
  for (uint32_t value : {crc, static_cast<uint32_t>(content.size())})
    for (int i = 0; i < 4; ++i) member.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  std::string pieces;
  const bool read = ReadInPieces(member, APiece, pieces);
  const bool lenient =
      message == "invalid distances set" || message == "invalid literal/lengths set";
  if (read != taken && !(read && lenient)) std::abort();
  if (!taken) return;
  while (!content.empty() && static_cast<unsigned char>(content.back()) < 33) content.pop_back();
  if (pieces != content) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const size_t piece = size > 0 ? bytes[0] % 64 + 1 : 1;
  Unpack(input, piece);
  Unpack("gzipv2" + input, piece);
  AgainstZlib(input, piece);
  try {
    std::istringstream stream(input);
    ReadPayload(stream);
  } catch (const EZDecompressionError&) {
  }
  return 0;
}
