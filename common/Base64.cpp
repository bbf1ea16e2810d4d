#include "common/Base64.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define BASE64_HAVE_AVX2_PATHS 1
#endif

namespace {

constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kBad = 0x80000000u;

// The two digits of every 12-bit value, so that a group takes two lookups.
const std::array<char, 2 * 4096>& DigitPairs() {
  static const std::array<char, 2 * 4096> pairs = [] {
    std::array<char, 2 * 4096> p{};
    for (int i = 0; i < 4096; ++i) {
      p[2 * i] = kDigits[i >> 6];
      p[2 * i + 1] = kDigits[i & 63];
    }
    return p;
  }();
  return pairs;
}

// Each character's digit value in place for positions 0..3 of a group, so
// that one OR of four lookups gives a group's 24 bits; anything that is not
// a digit sets kBad. The last table is the plain digit value.
using TDecodeTables = std::array<std::array<uint32_t, 256>, 4>;

const TDecodeTables& DecodeTables() {
  static const TDecodeTables tables = [] {
    TDecodeTables t{};
    for (auto& table : t) table.fill(kBad);
    for (uint32_t i = 0; i < 64; ++i) {
      const auto c = static_cast<unsigned char>(kDigits[i]);
      t[0][c] = i << 18;
      t[1][c] = i << 12;
      t[2][c] = i << 6;
      t[3][c] = i;
    }
    return t;
  }();
  return tables;
}

bool IsWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void Put3(unsigned char* AOut, uint32_t AValue) {
  AOut[0] = static_cast<unsigned char>(AValue >> 16);
  AOut[1] = static_cast<unsigned char>(AValue >> 8);
  AOut[2] = static_cast<unsigned char>(AValue);
}

#ifdef BASE64_HAVE_AVX2_PATHS

// Encodes whole 24-byte blocks while 28 input bytes remain readable (each
// block reads 4 beyond its own); returns the input bytes used. Writes 32
// characters per block.
__attribute__((target("avx2"))) size_t EncodeBlocksAvx2(const unsigned char* AIn, size_t ASize,
                                                        char* AOut) {
  // Each 32-bit lane receives the bytes b1 b0 b2 b1 of its 3-byte group.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // Added to a digit value (by its range) to give its character.
  const __m256i offsets =
      _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                       65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  size_t used = 0;
  for (; used + 28 <= ASize; used += 24, AOut += 32) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AIn + used));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AIn + used + 12));
    __m256i in = _mm256_shuffle_epi8(_mm256_set_m128i(high, low), spread);
    // Move the four 6-bit fields of each lane into bytes of their own.
    const __m256i t0 = _mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00));
    const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
    const __m256i t2 = _mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0));
    const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
    const __m256i values = _mm256_or_si256(t1, t3);
    // 0..25 -> 0, 26..51 -> 1, 52..61 -> 2..11, 62 -> 12, 63 -> 13.
    __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AOut), text);
  }
  return used;
}

// Decodes whole 32-character blocks of digits only; stops before the first
// block holding anything else (white space, padding, a bad character) and
// returns the characters used. Writes 24 bytes per block.
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const unsigned char* AIn, size_t ASize,
                                                        unsigned char* AOut) {
  // A character is a digit when the bits its low and high nibbles select
  // have nothing in common.
  const __m256i lowBits = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,  //
                                           0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i highBits = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,  //
                                            0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // Added to a character (by its high nibble; '/' one below '+') to give
  // its digit value.
  const __m256i shifts = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibbleMask = _mm256_set1_epi8(0x2F);  // also the character '/'
  // The 24 bytes of each lane's four groups to the front of the register.
  const __m256i gather = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t used = 0;
  for (; used + 32 <= ASize; used += 32, AOut += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AIn + used));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibbleMask);
    const __m256i low = _mm256_and_si256(text, nibbleMask);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(lowBits, low), _mm256_shuffle_epi8(highBits, high)))
      break;
    const __m256i isSlash = _mm256_cmpeq_epi8(text, nibbleMask);
    const __m256i values =
        _mm256_add_epi8(text, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(isSlash, high)));
    // Four 6-bit values per lane into 24 bits, then the bytes in order.
    const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
    const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, gather), lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AOut), _mm256_castsi256_si128(bytes));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(AOut + 16), _mm256_extracti128_si256(bytes, 1));
  }
  return used;
}

#endif

}  // namespace

namespace base64_detail {

bool HasAvx2() {
#ifdef BASE64_HAVE_AVX2_PATHS
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

void Append(const char* AData, size_t ASize, std::string& AOut, bool AUseAvx2) {
  const size_t start = AOut.size();
  AOut.resize(start + (ASize + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(AData);
  char* o = AOut.data() + start;
  size_t i = 0;
#ifdef BASE64_HAVE_AVX2_PATHS
  if (AUseAvx2 && HasAvx2()) {
    i = EncodeBlocksAvx2(in, ASize, o);
    o += i / 3 * 4;
  }
#else
  (void)AUseAvx2;
#endif
  const char* pairs = DigitPairs().data();
  for (; i + 3 <= ASize; i += 3, o += 4) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    std::memcpy(o, pairs + 2 * (v >> 12), 2);
    std::memcpy(o + 2, pairs + 2 * (v & 4095), 2);
  }
  if (i < ASize) {  // one or two bytes left; the '=' are in place already
    const uint32_t v = (in[i] << 16) | (i + 1 < ASize ? in[i + 1] << 8 : 0);
    o[0] = kDigits[v >> 18];
    o[1] = kDigits[(v >> 12) & 63];
    if (i + 1 < ASize) o[2] = kDigits[(v >> 6) & 63];
  }
}

int64_t Decode(std::string_view AText, char* AOut, bool AUseAvx2) {
  const TDecodeTables& t = DecodeTables();
  const auto* in = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t n = AText.size();
  auto* const begin = reinterpret_cast<unsigned char*>(AOut);
  unsigned char* o = begin;
  const bool avx2 = AUseAvx2 && HasAvx2();
  size_t i = 0;
  for (;;) {
#ifdef BASE64_HAVE_AVX2_PATHS
    if (avx2) {
      const size_t used = DecodeBlocksAvx2(in + i, n - i, o);
      i += used;
      o += used / 4 * 3;
    }
#else
    (void)avx2;
#endif
    // Whole groups of four digits.
    for (; i + 4 <= n; i += 4, o += 3) {
      const uint32_t v = t[0][in[i]] | t[1][in[i + 1]] | t[2][in[i + 2]] | t[3][in[i + 3]];
      if (v & kBad) break;
      Put3(o, v);
    }
    if (i == n) return o - begin;
    // One group character by character, past white space and up to padding.
    uint32_t value = 0;
    int digits = 0;
    while (i < n && digits < 4) {
      const unsigned char c = in[i++];
      if (IsWhite(c)) continue;
      const uint32_t d = t[3][c];
      if (d & kBad) {
        if (c != '=') return -1;
        // Padding: after two or three digits, filling the group at most,
        // and then only white space.
        int pads = 1;
        for (; i < n; ++i) {
          if (in[i] == '=') {
            ++pads;
          } else if (!IsWhite(in[i])) {
            return -1;
          }
        }
        if (digits < 2 || digits + pads > 4) return -1;
        break;
      }
      value = value << 6 | d;
      ++digits;
    }
    if (digits == 4) {
      Put3(o, value);
      o += 3;
      continue;
    }
    // The text ended inside a group (padded or not).
    if (digits == 1) return -1;
    if (digits == 2) *o++ = static_cast<unsigned char>(value >> 4);
    if (digits == 3) {
      *o++ = static_cast<unsigned char>(value >> 10);
      *o++ = static_cast<unsigned char>(value >> 2);
    }
    return o - begin;
  }
}

}  // namespace base64_detail

void AppendBase64(const char* AData, size_t ASize, std::string& AOut) {
  base64_detail::Append(AData, ASize, AOut, true);
}

std::string EncodeBase64(std::string_view AData) {
  std::string text;
  AppendBase64(AData.data(), AData.size(), text);
  return text;
}

int64_t DecodeBase64(std::string_view AText, char* AOut) {
  return base64_detail::Decode(AText, AOut, true);
}

bool DecodeBase64(std::string_view AText, std::string& AOut) {
  AOut.resize(Base64DecodedBound(AText.size()));
  const int64_t size = DecodeBase64(AText, AOut.data());
  AOut.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return size >= 0;
}
