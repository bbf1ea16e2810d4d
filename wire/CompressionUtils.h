// Payload compression of the server wire: a packed payload is the six-byte
// marker "gzipv2" followed by exactly one gzip member (RFC 1952); any other
// payload is plain and taken unchanged. Byte arrays are std::string holding
// raw bytes; nothing here looks inside them. Every operation may run on any
// thread: none holds shared state.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "platform/Exceptions.h"
#include "wire/PieceBuffer.h"

// A packed payload that is not a valid gzip member: bad header, truncated
// data, wrong CRC-32 or length, or content beyond the size limit.
class EZDecompressionError : public platform::Exception {
 public:
  using Exception::Exception;
};

// A packed payload whose content goes beyond the size limit it is unpacked
// with: refused before more than the limit is held.
class EZSizeLimitError : public EZDecompressionError {
 public:
  using EZDecompressionError::EZDecompressionError;
};

// Bodies longer than this are packed; shorter or equal ones travel plain.
inline constexpr size_t kPackThreshold = 8192;

// Most bytes one payload may unpack to; a member that inflates further is
// rejected as a data error (a decompression bomb).
inline constexpr size_t kMaxUnpackedSize = size_t{256} << 20;

// Replaces AData by "gzipv2" and a gzip member of it when it is longer than
// kPackThreshold; otherwise leaves it unchanged. On failure (out of memory,
// zlib error as Exception) AData is unchanged.
void PackPayload(std::string& AData);

// Replaces AData by its unpacked content when it begins with "gzipv2";
// otherwise leaves it unchanged. Fails with EZDecompressionError (with
// EZSizeLimitError for content beyond the limit), leaving AData unchanged.
void UnpackPayload(std::string& AData);

// As UnpackPayload with another size limit than kMaxUnpackedSize.
void UnpackPayload(std::string& AData, size_t AMaxSize);

// The bytes of one gzip member at AMember..AMember+ASize (optional header
// fields skipped, bytes after the trailer ignored), with the trailing bytes
// below 33 removed. Fails with EZDecompressionError.
std::string UnpackGzipMember(const char* AMember, size_t ASize, size_t AMaxSize = kMaxUnpackedSize);

class TMemberReader;

// A payload read as it arrives, for replies that are not to be held packed:
// plain bytes are kept as they come, a packed payload is unpacked as its
// bytes come (the packed bytes are never held), either into pieces that
// never copy themselves. One thread at a time.
class TPayloadReader {
 public:
  // A reader of a payload whose content may hold AMaxSize bytes; AFirst, a
  // guess at its size, sizes its first piece (a right guess costs no copy).
  explicit TPayloadReader(size_t AMaxSize = kMaxUnpackedSize, size_t AFirst = 0);
  ~TPayloadReader();
  TPayloadReader(const TPayloadReader&) = delete;
  TPayloadReader& operator=(const TPayloadReader&) = delete;
  // Takes the next bytes of the payload. Fails with EZDecompressionError, and
  // EZSizeLimitError for content beyond the limit (plain or unpacked); the
  // reader is of no use afterwards.
  void Write(const char* AData, size_t ASize);
  // The content: a plain payload as it came, a packed one unpacked as
  // UnpackPayload does. Fails with EZDecompressionError for a packed payload
  // that did not end whole.
  std::string Finish();

 private:
  void TakePlain(const char* AData, size_t ASize);
  const size_t FMaxSize;
  const size_t FFirst;
  bool FDecided = false;  // six bytes came: packed or plain is known
  std::string FHead;      // the bytes until then
  std::unique_ptr<TMemberReader> FMember;
  TPieceBuffer FPlain;
};

// Reads a reply body from the stream's start: the unpacked content when it
// begins with "gzipv2", else all of its bytes. Fails with EZDecompressionError
// and with Exception when the stream cannot be read.
std::string ReadPayload(std::istream& AStream);
