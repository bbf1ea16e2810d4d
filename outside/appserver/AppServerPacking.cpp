#include "outside/appserver/AppServerPacking.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace {

constexpr char kMarker[] = "gzipv2";
constexpr size_t kMarkerSize = sizeof kMarker - 1;

// zlib counts in uInt: huge buffers go in pieces.
uInt Piece(size_t ALeft) { return static_cast<uInt>(std::min<size_t>(ALeft, 1u << 30)); }

void AppendLittleEndian32(uint32_t AValue, std::string& AOut) {
  for (int shift = 0; shift < 32; shift += 8) AOut += static_cast<char>((AValue >> shift) & 0xFF);
}

uint32_t Crc32Of(const std::string& AData) {
  uLong crc = crc32(0, Z_NULL, 0);
  for (size_t done = 0; done < AData.size();) {
    const uInt piece = Piece(AData.size() - done);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(AData.data() + done), piece);
    done += piece;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

bool IsPackedBody(const std::string& ABody) { return ABody.compare(0, kMarkerSize, kMarker) == 0; }

std::string PackBody(const std::string& APlain) {
  z_stream z{};
  // Raw deflate (negative window bits): the gzip header and trailer are ours.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib: deflateInit2 failed");
  std::string out(kMarker, kMarkerSize);
  static const unsigned char kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  out.append(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  const size_t start = out.size();
  out.resize(start + deflateBound(&z, APlain.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(APlain.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data() + start);
  size_t inLeft = APlain.size(), outLeft = out.size() - start;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.avail_in = Piece(inLeft);
    z.avail_out = Piece(outLeft);
    const uInt inBefore = z.avail_in, outBefore = z.avail_out;
    rc = deflate(&z, inLeft == inBefore ? Z_FINISH : Z_NO_FLUSH);
    inLeft -= inBefore - z.avail_in;
    outLeft -= outBefore - z.avail_out;
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate failed");
  out.resize(out.size() - outLeft);
  AppendLittleEndian32(Crc32Of(APlain), out);
  AppendLittleEndian32(static_cast<uint32_t>(APlain.size()), out);
  return out;
}

std::string UnpackBody(const std::string& ABody, size_t ALimit) {
  if (!IsPackedBody(ABody)) return ABody;
  z_stream z{};
  // 16 + 15 window bits: zlib reads the gzip header (optional fields too)
  // and checks the trailer's CRC-32 and length itself.
  if (inflateInit2(&z, 16 + 15) != Z_OK) throw std::runtime_error("zlib: inflateInit2 failed");
  std::string plain(std::min<size_t>(std::max<size_t>(ABody.size() * 4, 4096), ALimit + 1), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABody.data() + kMarkerSize));
  size_t inLeft = ABody.size() - kMarkerSize, produced = 0;
  int rc = Z_OK;
  for (;;) {
    if (produced == plain.size()) {
      if (produced > ALimit) break;
      plain.resize(std::min(plain.size() * 2, ALimit + 1));
    }
    z.avail_in = Piece(inLeft);
    z.next_out = reinterpret_cast<Bytef*>(plain.data() + produced);
    z.avail_out = Piece(plain.size() - produced);
    const uInt inBefore = z.avail_in, outBefore = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    inLeft -= inBefore - z.avail_in;
    produced += outBefore - z.avail_out;
    // No progress without input left: the member ends early.
    if (rc == Z_BUF_ERROR && inLeft == 0) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
  }
  const std::string reason = z.msg ? z.msg : "";
  inflateEnd(&z);
  if (produced > ALimit)
    throw EPackedBodyError("packed body: more than " + std::to_string(ALimit) + " bytes");
  if (rc != Z_STREAM_END)
    throw EPackedBodyError("packed body: " + (reason.empty() ? "truncated gzip member" : reason));
  plain.resize(produced);
  return plain;
}
