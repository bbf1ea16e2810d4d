// Base64 of the server wire (the standard alphabet with '=' padding), as
// file parts travel in the update protocol. Encoding writes one unbroken
// line; decoding takes what peers send, line breaks and blanks included.
// Both use AVX2 where the processor has it; results never depend on that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends the base64 text of ASize bytes at AData to AOut. Never fails.
void AppendBase64(const char* AData, size_t ASize, std::string& AOut);

// The base64 text of AData.
std::string EncodeBase64(std::string_view AData);

// The most bytes ASize characters of base64 decode to.
constexpr size_t Base64DecodedBound(size_t ASize) { return ASize / 4 * 3 + 3; }

// Decodes AText into AOut, which must hold Base64DecodedBound(AText.size())
// bytes; returns the bytes written. White space (blank, tab, CR, LF) is
// skipped anywhere; '=' may only pad the last group, with white space after
// it, and may be missing there. Returns -1 for any other character, a dangling single digit or a
// padding in the wrong place; AOut's bytes are then unspecified.
int64_t DecodeBase64(std::string_view AText, char* AOut);

// Decodes AText as above into AOut (resized); false leaves AOut empty.
bool DecodeBase64(std::string_view AText, std::string& AOut);

namespace base64_detail {
// Whether this processor runs the AVX2 paths.
bool HasAvx2();
// The codec with the AVX2 paths on or off (off where there are none), so
// that tests can hold both to the same results.
void Append(const char* AData, size_t ASize, std::string& AOut, bool AUseAvx2);
int64_t Decode(std::string_view AText, char* AOut, bool AUseAvx2);
}  // namespace base64_detail
