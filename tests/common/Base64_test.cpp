/*
 * Checks Base64 encoding and decoding against fixed texts, a slow bit-by-bit encoder and random
 * data. The inner functions take a flag that selects the AVX2 or the portable path, so each test
 * loops over the paths this processor can run and expects the same answer from both. Two small
 * wrappers give those functions string results, with a marker for refused text. The later tests
 * cover what a decoder must tolerate, such as white space and missing padding, and what it must
 * refuse.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Both paths where this processor has AVX2, the portable one alone otherwise.
std::vector<bool> Paths() {
  // The AVX2 path may be asked for only after this check: its instructions would stop the process
  // on a processor without them.
  return base64_detail::HasAvx2() ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

const char* PathName(bool AAvx2) { return AAvx2 ? "AVX2" : "portable"; }

// Bit by bit, as RFC 4648 describes it: the yardstick for both paths.
std::string ReferenceEncode(const std::string& AData) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : AData) {
    // Old bits run out at the top of the 32-bit value, which does no harm: at most 5 are left over
    // when 8 new ones come, so 13 matter.
    bits = bits << 8 | c;
    count += 8;
    while (count >= 6) {
      count -= 6;
      text += digits[(bits >> count) & 63];
    }
  }
  // The leftover bits are filled up with zeros on the right. For "f" (01100110) the loop writes
  // 011001, Z, and the remaining 10 becomes 100000, g; the padding makes it "Zg==".
  if (count > 0) text += digits[(bits << (6 - count)) & 63];
  while (text.size() % 4 != 0) text += '=';
  return text;
}

std::string Encode(const std::string& AData, bool AAvx2) {
  // Append must add after what the string already holds. The 7 characters of the prefix are cut
  // off again, so a path that writes at the wrong place gives a wrong text.
  std::string text = "prefix:";
  base64_detail::Append(AData.data(), AData.size(), text, AAvx2);
  return text.substr(7);
}

// The decoded bytes, or "<invalid>".
std::string Decode(const std::string& AText, bool AAvx2) {
  // The decoder writes into a buffer the caller has sized, so the bound must cover the longest
  // result. The returned size then trims it; a negative one means refused text.
  std::string out(Base64DecodedBound(AText.size()), '\0');
  const int64_t size = base64_detail::Decode(AText, out.data(), AAvx2);
  if (size < 0) return "<invalid>";
  out.resize(static_cast<size_t>(size));
  return out;
}

std::string RandomBytes(std::mt19937& ARandom, size_t ASize) {
  std::string data(ASize, '\0');
  for (char& c : data) c = static_cast<char>(ARandom());
  return data;
}

TEST(Base64Test, KnownTexts) {
  const struct {
    const char* Data;
    const char* Text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
      {"Many hands make light work. Many hands make light work!",
       "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsuIE1hbnkgaGFuZHMgbWFrZSBsaWdodCB3b3JrIQ=="},
  };
  for (bool avx2 : Paths()) {
    for (const auto& c : cases) {
      EXPECT_EQ(Encode(c.Data, avx2), c.Text) << PathName(avx2) << " '" << c.Data << "'";
      EXPECT_EQ(Decode(c.Text, avx2), c.Data) << PathName(avx2) << " '" << c.Text << "'";
    }
  }
  // The public functions are tried once as a pair, as the loop above calls the inner ones.
  std::string out;
  EXPECT_TRUE(DecodeBase64(EncodeBase64("foobar"), out));
  EXPECT_EQ(out, "foobar");
}

// Every length around the vector block sizes, and a whole file part.
TEST(Base64Test, RoundTripsAgreeWithTheReference) {
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(20261215);
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 200; ++size) sizes.push_back(size);
  sizes.push_back(100000);
  for (bool avx2 : Paths()) {
    for (size_t size : sizes) {
      const std::string data = RandomBytes(random, size);
      const std::string text = Encode(data, avx2);
      // The text is compared with the reference before it is decoded; a round trip alone would
      // miss an error that encoder and decoder share.
      ASSERT_EQ(text, ReferenceEncode(data)) << PathName(avx2) << " size " << size;
      ASSERT_EQ(Decode(text, avx2), data) << PathName(avx2) << " size " << size;
    }
  }
}

// Peers may wrap the text in lines or put blanks around it.
TEST(Base64Test, WhiteSpaceIsSkipped) {
  std::mt19937 random(7);
  const std::string data = RandomBytes(random, 5000);
  const std::string text = ReferenceEncode(data);
  std::string wrapped, scattered = " \t";
  for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
  for (char c : text) {
    scattered += c;
    // Blanks fall after about one digit in 23, at no fixed distance, so they meet the vector
    // blocks at varying places. The text is built once, before the loop, and both paths read the
    // same one.
    if (random() % 23 == 0) scattered += " \t\r\n"[random() % 4];
  }
  scattered += "\n";
  for (bool avx2 : Paths()) {
    EXPECT_EQ(Decode(wrapped, avx2), data) << PathName(avx2);
    EXPECT_EQ(Decode(scattered, avx2), data) << PathName(avx2);
    // White space may even stand between the two padding signs.
    EXPECT_EQ(Decode("Zm9v\r\nYg=\r\n=\r\n", avx2), "foob") << PathName(avx2);
  }
}

TEST(Base64Test, PaddingAndTails) {
  // Padding may be missing or short, but not too long, and nothing except white space may follow
  // it. A last group of one digit is refused, as its 6 bits make no byte. White space alone
  // decodes to nothing and is valid.
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"QQ==", "A"},          {"QUI=", "AB"},
      {"QQ=", "A"},           {"QQ", "A"},
      {"QUI", "AB"},          {"  ", ""},
      {"Q", "<invalid>"},     {"Q===", "<invalid>"},
      {"QUJD=", "<invalid>"}, {"=", "<invalid>"},
      {"QUI==", "<invalid>"}, {"QQ==QQ==", "<invalid>"},
      {"QQ==x", "<invalid>"}, {"QUJD Q", "<invalid>"},
  };
  for (bool avx2 : Paths())
    for (const auto& c : cases)
      EXPECT_EQ(Decode(c.Text, avx2), c.Expected) << PathName(avx2) << " '" << c.Text << "'";
  // A refused text must leave the output empty, with neither its old content nor the part decoded
  // before the error.
  std::string out = "old";
  EXPECT_FALSE(DecodeBase64("QUJD!", out));
  EXPECT_TRUE(out.empty());
}

// Any byte that is neither a digit, white space nor padding spoils the text
// wherever it stands: at every place of a vector block and of the groups
// after it.
TEST(Base64Test, EveryForeignByteIsRefusedAtEveryPlace) {
  std::mt19937 random(99);
  // 90 is a multiple of 3, so the text has no padding and a refusal can come only from the spoiled
  // byte.
  const std::string text = ReferenceEncode(RandomBytes(random, 90));  // 120 digits
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (bool avx2 : Paths()) {
    for (int byte = 0; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      // The zero byte is tested too: find on a std::string does not count the terminator as a
      // digit. Padding is left out here because it has rules of its own.
      if (digits.find(c) != std::string::npos || c == '=' || c == ' ' || c == '\t' || c == '\r' ||
          c == '\n')
        continue;
      // At least 48 good digits follow the last place tried, so the error must be remembered while
      // decoding goes on, or stop it.
      for (size_t place = 0; place < 72; ++place) {
        std::string spoiled = text;
        spoiled[place] = c;
        ASSERT_EQ(Decode(spoiled, avx2), "<invalid>")
            << PathName(avx2) << " byte " << byte << " at " << place;
      }
    }
  }
}

}  // namespace
