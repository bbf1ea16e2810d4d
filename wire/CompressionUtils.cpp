#include "wire/CompressionUtils.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "contract/AppServerContract.h"
#include "wire/PieceBuffer.h"

namespace {

constexpr size_t kMarkerSize = sizeof(AppServerContract::kPackedPayloadMarker) - 1;

// Header of the members we write: deflate, no flags, time 0, XFL 0, OS 0.
constexpr unsigned char kGzipHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
constexpr int kFlagHeaderCrc = 0x02;
constexpr int kFlagExtra = 0x04;
constexpr int kFlagName = 0x08;
constexpr int kFlagComment = 0x10;

bool HasMarker(const std::string& AData) {
  return AData.size() >= kMarkerSize &&
         AData.compare(0, kMarkerSize, AppServerContract::kPackedPayloadMarker) == 0;
}

[[noreturn]] void DataError(const std::string& ADetail) {
  throw EZDecompressionError("Data error: " + ADetail);
}

void PutLE32(std::string& AOut, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

uint32_t GetLE32(const unsigned char* AIn) {
  return AIn[0] | (AIn[1] << 8) | (AIn[2] << 16) | (static_cast<uint32_t>(AIn[3]) << 24);
}

// The gzip trailer's CRC-32 (zlib's value) with carry-less multiplication,
// several times as fast as zlib's own.
uint32_t Crc32(const char* AData, size_t ASize) {
  return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(AData), ASize);
}

// zlib counts in uInt; feed huge buffers in pieces it can take.
uInt Chunk(size_t ALeft) { return static_cast<uInt>(std::min<size_t>(ALeft, 1u << 30)); }

// The offset of the deflate data after the header and its optional fields.
size_t SkipGzipHeader(const unsigned char* AIn, size_t ASize) {
  if (ASize < 10) DataError("gzip header too short");
  if (AIn[0] != 0x1F || AIn[1] != 0x8B) DataError("not a gzip member");
  if (AIn[2] != 8) DataError("unknown compression method");
  const int flags = AIn[3];
  if (flags >= 32) DataError("reserved gzip flags set");
  size_t pos = 10;
  if (flags & kFlagExtra) {
    if (ASize - pos < 2) DataError("truncated gzip extra field");
    const size_t length = AIn[pos] | (AIn[pos + 1] << 8);
    pos += 2;
    if (ASize - pos < length) DataError("truncated gzip extra field");
    pos += length;
  }
  for (int field : {kFlagName, kFlagComment}) {
    if (!(flags & field)) continue;
    const void* zero = std::memchr(AIn + pos, 0, ASize - pos);
    if (!zero) DataError("truncated gzip header text");
    pos = static_cast<const unsigned char*>(zero) - AIn + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (ASize - pos < 2) DataError("truncated gzip header CRC");
    pos += 2;
  }
  return pos;
}

// Inflates the raw deflate stream at AIn; AUsed receives the bytes it took.
// The output grows by pieces, never by copying itself (TPieceBuffer): a
// stream refused at AMaxSize holds AMaxSize and a piece at most.
std::string InflateRaw(const unsigned char* AIn, size_t ASize, size_t AMaxSize, size_t AHint,
                       size_t& AUsed) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw platform::Exception("zlib: inflateInit2 failed");
  // One byte beyond the hint, so that a stream of the hinted length ends in
  // its first piece, which is then the result without a copy.
  TPieceBuffer out(std::min({AHint + 1, AMaxSize + 1, size_t{64} << 20}));
  size_t consumed = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END && out.Size() <= AMaxSize) {
    size_t room = 0;
    char* next = out.Room(AMaxSize + 1 - out.Size(), room);
    z.next_in = const_cast<Bytef*>(AIn + consumed);
    z.avail_in = Chunk(ASize - consumed);
    z.next_out = reinterpret_cast<Bytef*>(next);
    z.avail_out = Chunk(room);
    const uInt inBefore = z.avail_in, outBefore = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    consumed += inBefore - z.avail_in;
    out.Commit(outBefore - z.avail_out);
    // No progress with room left: the input ended before the stream did.
    if (rc == Z_BUF_ERROR && z.avail_out > 0) break;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
  }
  inflateEnd(&z);
  if (out.Size() > AMaxSize)
    throw EZSizeLimitError("Data error: content exceeds the size limit of " +
                           std::to_string(AMaxSize) + " bytes");
  if (rc != Z_STREAM_END)
    DataError(consumed == ASize ? "truncated deflate data" : "bad deflate data");
  AUsed = consumed;
  return out.Take();
}

}  // namespace

void PackPayload(std::string& AData) {
  if (AData.size() <= kPackThreshold) return;
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    throw platform::Exception("zlib: deflateInit2 failed");
  std::string out;
  // Reserved, not filled: only the pages the packed bytes reach are touched.
  out.reserve(kMarkerSize + sizeof(kGzipHeader) + deflateBound(&z, AData.size()) + 8);
  out.append(AppServerContract::kPackedPayloadMarker, kMarkerSize);
  out.append(reinterpret_cast<const char*>(kGzipHeader), sizeof(kGzipHeader));
  // deflate writes into a small buffer that stays in the cache.
  constexpr size_t kChunk = 256 * 1024;
  const std::unique_ptr<Bytef[]> chunk(new Bytef[kChunk]);
  size_t consumed = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_in = reinterpret_cast<Bytef*>(AData.data() + consumed);
    z.avail_in = Chunk(AData.size() - consumed);
    z.next_out = chunk.get();
    z.avail_out = kChunk;
    const uInt inBefore = z.avail_in;
    rc = deflate(&z, consumed + inBefore == AData.size() ? Z_FINISH : Z_NO_FLUSH);
    consumed += inBefore - z.avail_in;
    out.append(reinterpret_cast<const char*>(chunk.get()), kChunk - z.avail_out);
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw platform::Exception("zlib: deflate failed");
  PutLE32(out, Crc32(AData.data(), AData.size()));
  PutLE32(out, static_cast<uint32_t>(AData.size()));
  AData.swap(out);
}

std::string UnpackGzipMember(const char* AMember, size_t ASize, size_t AMaxSize) {
  const auto* in = reinterpret_cast<const unsigned char*>(AMember);
  const size_t start = SkipGzipHeader(in, ASize);
  // The last four bytes usually give the length: a hint for the first buffer,
  // believed only as far as deflate can expand (at most 1032 to 1).
  size_t hint = ASize >= 4 ? GetLE32(in + ASize - 4) : 0;
  hint = std::min(hint, (ASize - start) * 1032);
  size_t used = 0;
  std::string out = InflateRaw(in + start, ASize - start, AMaxSize, hint, used);
  const size_t trailer = start + used;
  if (ASize - trailer < 8) DataError("truncated gzip trailer");
  if (GetLE32(in + trailer) != Crc32(out.data(), out.size())) DataError("CRC-32 mismatch");
  if (GetLE32(in + trailer + 4) != static_cast<uint32_t>(out.size())) DataError("length mismatch");
  size_t keep = out.size();
  while (keep > 0 && static_cast<unsigned char>(out[keep - 1]) < 33) --keep;
  out.resize(keep);
  return out;
}

void UnpackPayload(std::string& AData, size_t AMaxSize) {
  if (!HasMarker(AData)) return;
  std::string out =
      UnpackGzipMember(AData.data() + kMarkerSize, AData.size() - kMarkerSize, AMaxSize);
  AData.swap(out);
}

void UnpackPayload(std::string& AData) { UnpackPayload(AData, kMaxUnpackedSize); }

std::string ReadPayload(std::istream& AStream) {
  AStream.clear();
  // One bulk read of a stream that knows its size (a reply body in memory);
  // a stream that cannot seek is read character by character.
  AStream.seekg(0, std::ios::end);
  const std::streamoff size = AStream.fail() ? -1 : static_cast<std::streamoff>(AStream.tellg());
  AStream.clear();
  AStream.seekg(0);
  std::string data;
  if (size >= 0) {
    data.resize(static_cast<size_t>(size));
    AStream.read(data.data(), size);
    data.resize(static_cast<size_t>(AStream.gcount()));
    if (AStream.gcount() == size) AStream.clear();
  } else {
    AStream.clear();
    data.assign(std::istreambuf_iterator<char>(AStream), std::istreambuf_iterator<char>());
  }
  if (AStream.bad()) throw platform::Exception("Stream read error");
  UnpackPayload(data);
  return data;
}
