#include "wire/CompressionUtils.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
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

// The offset of the deflate data after the header and its optional fields;
// 0 while the header is incomplete, unless AWhole (all there is): then that
// is a data error, as a header that cannot be one is in any case.
size_t GzipHeaderLength(const unsigned char* AIn, size_t ASize, bool AWhole) {
  const auto truncated = [AWhole](const char* ADetail) -> size_t {
    if (AWhole) DataError(ADetail);
    return 0;
  };
  if (ASize >= 1 && AIn[0] != 0x1F) DataError("not a gzip member");
  if (ASize >= 2 && AIn[1] != 0x8B) DataError("not a gzip member");
  if (ASize >= 3 && AIn[2] != 8) DataError("unknown compression method");
  if (ASize >= 4 && AIn[3] >= 32) DataError("reserved gzip flags set");
  if (ASize < 10) return truncated("gzip header too short");
  const int flags = AIn[3];
  size_t pos = 10;
  if (flags & kFlagExtra) {
    if (ASize - pos < 2) return truncated("truncated gzip extra field");
    const size_t length = AIn[pos] | (AIn[pos + 1] << 8);
    pos += 2;
    if (ASize - pos < length) return truncated("truncated gzip extra field");
    pos += length;
  }
  for (int field : {kFlagName, kFlagComment}) {
    if (!(flags & field)) continue;
    const void* zero = std::memchr(AIn + pos, 0, ASize - pos);
    if (!zero) return truncated("truncated gzip header text");
    pos = static_cast<const unsigned char*>(zero) - AIn + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (ASize - pos < 2) return truncated("truncated gzip header CRC");
    pos += 2;
  }
  return pos;
}

// The most header bytes held while a header comes in pieces (its optional
// file name and comment have no length of their own).
constexpr size_t kMaxHeaderBytes = size_t{1} << 20;

}  // namespace

// One gzip member read as it arrives: its header (held only while it comes
// in pieces), its deflate data inflated into pieces that never copy
// themselves (TPieceBuffer), so that content refused at the limit holds the
// limit and a piece at most and the packed bytes are never kept, and its
// trailer. The deflate data is inflated with ISA-L, which gives zlib's bytes
// at about one and a half times its speed and refuses the data zlib refuses,
// but for blocks whose Huffman codes are incomplete or over-subscribed: it
// reads those as they stand, and the trailer's CRC-32 and length then refuse
// what came of them.
class TMemberReader {
 public:
  TMemberReader(size_t AMaxSize, size_t AFirst)
      : FMaxSize(AMaxSize),
        FOut(std::min({AFirst, AMaxSize + 1, size_t{64} << 20}), AMaxSize + 1) {}
  TMemberReader(const TMemberReader&) = delete;
  TMemberReader& operator=(const TMemberReader&) = delete;

  // Takes the next bytes of the member; bytes after its trailer are ignored.
  // Fails with EZDecompressionError (EZSizeLimitError beyond the limit).
  void Write(const unsigned char* AData, size_t ASize) {
    while (ASize > 0 && FStage != TStage::Done) {
      size_t used = 0;
      if (FStage == TStage::Header)
        used = TakeHeader(AData, ASize);
      else if (FStage == TStage::Inflate)
        used = Inflate(AData, ASize);
      else
        used = TakeTrailer(AData, ASize);
      AData += used;
      ASize -= used;
    }
  }
  // The content, with the trailer checked and the trailing bytes below 33
  // removed. Fails with EZDecompressionError for a member that did not end.
  std::string Finish() {
    if (FStage == TStage::Header)
      GzipHeaderLength(reinterpret_cast<const unsigned char*>(FHeld.data()), FHeld.size(), true);
    if (FStage == TStage::Inflate) DataError("truncated deflate data");
    if (FStage == TStage::Trailer) DataError("truncated gzip trailer");
    std::string out = FOut.Take();
    const auto* trailer = reinterpret_cast<const unsigned char*>(FHeld.data());
    if (GetLE32(trailer) != Crc32(out.data(), out.size())) DataError("CRC-32 mismatch");
    if (GetLE32(trailer + 4) != static_cast<uint32_t>(out.size())) DataError("length mismatch");
    size_t keep = out.size();
    while (keep > 0 && static_cast<unsigned char>(out[keep - 1]) < 33) --keep;
    out.resize(keep);
    return out;
  }

 private:
  enum class TStage { Header, Inflate, Trailer, Done };

  // The header's bytes: in place when it is whole in AData, else held until it is.
  size_t TakeHeader(const unsigned char* AData, size_t ASize) {
    if (FHeld.empty()) {
      if (const size_t length = GzipHeaderLength(AData, ASize, false)) return StartInflate(length);
    }
    const size_t before = FHeld.size();
    const size_t take = std::min(ASize, kMaxHeaderBytes + 1 - before);
    FHeld.append(reinterpret_cast<const char*>(AData), take);
    const size_t length =
        GzipHeaderLength(reinterpret_cast<const unsigned char*>(FHeld.data()), FHeld.size(), false);
    if (length == 0) {
      if (FHeld.size() > kMaxHeaderBytes) DataError("gzip header too long");
      return take;
    }
    FHeld.clear();
    StartInflate(0);
    return length - before;  // the rest of AData is deflate data
  }
  size_t StartInflate(size_t AHeaderBytes) {
    FZ = std::make_unique<inflate_state>();
    isal_inflate_init(FZ.get());
    FZ->crc_flag = ISAL_DEFLATE;  // raw deflate: the trailer is read here
    FZ->hist_bits = MAX_WBITS;    // zlib's window of 32 KB
    FStage = TStage::Inflate;
    return AHeaderBytes;
  }
  size_t Inflate(const unsigned char* AData, size_t ASize) {
    inflate_state& z = *FZ;
    z.next_in = const_cast<uint8_t*>(AData);
    z.avail_in = static_cast<uint32_t>(Chunk(ASize));
    const uint32_t given = z.avail_in;
    for (;;) {
      if (FOut.Size() > FMaxSize)
        throw EZSizeLimitError("Data error: content exceeds the size limit of " +
                               std::to_string(FMaxSize) + " bytes");
      size_t room = 0;
      char* next = FOut.Room(FMaxSize + 1 - FOut.Size(), room);
      z.next_out = reinterpret_cast<uint8_t*>(next);
      z.avail_out = static_cast<uint32_t>(Chunk(room));
      const uint32_t outBefore = z.avail_out;
      const int rc = isal_inflate(&z);
      FOut.Commit(outBefore - z.avail_out);
      if (rc < 0 || rc == ISAL_NEED_DICT) DataError("bad deflate data");
      if (z.block_state == ISAL_BLOCK_FINISH) {
        if (FOut.Size() > FMaxSize) continue;  // refused above
        TakeReadAhead(z);
        const uint32_t left = z.avail_in;
        FZ.reset();
        FStage = FHeld.size() == 8 ? TStage::Done : TStage::Trailer;
        return given - left;
      }
      // More input is needed once all given is taken and output room is left.
      if (z.avail_in == 0 && z.avail_out > 0) return given;
    }
  }
  // The whole bytes ISA-L read beyond the end of the deflate data into its
  // bit buffer (the first of them lowest, after the last byte's padding):
  // they begin the trailer.
  void TakeReadAhead(const inflate_state& AZ) {
    const int bits = std::max(AZ.read_in_length, 0);
    uint64_t ahead = AZ.read_in >> (bits % 8);
    for (int i = 0; i < bits / 8 && FHeld.size() < 8; ++i, ahead >>= 8)
      FHeld.push_back(static_cast<char>(ahead & 0xFF));
  }
  size_t TakeTrailer(const unsigned char* AData, size_t ASize) {
    const size_t take = std::min<size_t>(ASize, 8 - FHeld.size());
    FHeld.append(reinterpret_cast<const char*>(AData), take);
    if (FHeld.size() == 8) FStage = TStage::Done;
    return take;
  }

  const size_t FMaxSize;
  TPieceBuffer FOut;
  TStage FStage = TStage::Header;
  std::string FHeld;                  // a header that came in pieces, then the trailer
  std::unique_ptr<inflate_state> FZ;  // while the deflate data comes
};

namespace {}  // namespace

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
  // The last four bytes usually give the length: a guess at the first piece,
  // believed only as far as deflate can expand (at most 1032 to 1). One byte
  // beyond it, so that content of that length ends in its first piece, which
  // is then the content without a copy.
  size_t hint = ASize >= 4 ? GetLE32(in + ASize - 4) : 0;
  hint = std::min(hint, ASize * 1032);
  TMemberReader reader(AMaxSize, hint + 1);
  reader.Write(in, ASize);
  return reader.Finish();
}

TPayloadReader::TPayloadReader(size_t AMaxSize, size_t AFirst)
    : FMaxSize(AMaxSize), FFirst(AFirst), FPlain(AFirst, AMaxSize) {}

TPayloadReader::~TPayloadReader() = default;

void TPayloadReader::Write(const char* AData, size_t ASize) {
  if (!FDecided) {
    const size_t take = std::min(ASize, kMarkerSize - FHead.size());
    FHead.append(AData, take);
    AData += take;
    ASize -= take;
    if (FHead.size() < kMarkerSize) return;
    FDecided = true;
    if (HasMarker(FHead)) {
      FMember = std::make_unique<TMemberReader>(FMaxSize, FFirst);
    } else {
      TakePlain(FHead.data(), FHead.size());
    }
  }
  if (FMember)
    FMember->Write(reinterpret_cast<const unsigned char*>(AData), ASize);
  else
    TakePlain(AData, ASize);
}

void TPayloadReader::TakePlain(const char* AData, size_t ASize) {
  if (ASize > FMaxSize - FPlain.Size())
    throw EZSizeLimitError("Data error: content exceeds the size limit of " +
                           std::to_string(FMaxSize) + " bytes");
  FPlain.Append(AData, ASize);
}

std::string TPayloadReader::Finish() {
  if (FMember) return FMember->Finish();
  if (!FDecided) return FHead;  // shorter than the marker: plain
  return FPlain.Take();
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
