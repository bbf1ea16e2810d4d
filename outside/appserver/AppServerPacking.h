// The "gzipv2" framing of request and reply bodies: a packed body is the six
// ASCII bytes "gzipv2" followed by one gzip member (RFC 1952) of the plain
// bytes; any other body is plain. Works on bytes held in std::string; holds
// no state, so any thread may call it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// A packed body that does not unpack: no valid gzip member, or more plain
// bytes than the limit.
class EPackedBodyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replies longer than this are packed when the task allows it; shorter ones
// go plain, as the workstations pack their requests.
inline constexpr size_t kPackAbove = 8192;

// Most bytes a packed request may unpack to (a larger one is refused).
inline constexpr size_t kMaxUnpackedBody = size_t{256} << 20;

// True when the body starts with the marker.
bool IsPackedBody(const std::string& ABody);

// The framed form of the bytes: the marker, a gzip member with a 10-byte
// header (1F 8B 08 00, time 0, XFL 0, OS 0), raw deflate data, the CRC-32
// and the length of the plain bytes (both little-endian). Fails with
// std::runtime_error when zlib fails.
std::string PackBody(const std::string& APlain);

// The plain bytes of a packed body (the member's optional header fields
// skipped, its CRC-32 and length checked, bytes after it ignored); a plain
// body unchanged. Fails with EPackedBodyError, naming what was wrong, when
// the member is not valid or unpacks to more than ALimit bytes.
std::string UnpackBody(const std::string& ABody, size_t ALimit);
