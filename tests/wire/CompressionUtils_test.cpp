/*
 * Checks the payload format: a marker followed by one gzip member, used for long bodies, while
 * short ones travel plain. Bodies are packed and unpacked again, and members are also built by
 * hand, by zlib and by the gzip program, so that both directions are compared with other
 * implementations. Damaged members are derived from a good one, and the reader that takes a
 * payload in pieces must agree with the one that takes it whole. The sample generators are seeded
 * by size, so each run works on the same bytes.
 */
#include "wire/CompressionUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "support/Sandbox.h"

namespace {

const std::string kMarker = "gzipv2";

// Text that compresses but is not trivial, ending in a letter.
std::string SampleText(size_t size) {
  // Seeding with the size makes two calls with the same size return the same text, which the tests
  // rely on when they call again for the expected value.
  std::mt19937 random(size);
  std::string text;
  while (text.size() < size) text += "line " + std::to_string(random() % 1000) + " значение\n";
  text.resize(size);
  // Unpacking strips trailing bytes below 33, so a text ending in a line feed would not come back
  // whole. The size must be at least 1, as back() needs a character.
  text.back() = 'z';
  return text;
}

// Bytes from a fast generator: nothing compresses (stored blocks).
std::string RandomBytes(size_t size) {
  // The last byte may fall below 33 and be stripped after unpacking, so callers put text after
  // these bytes.
  std::mt19937_64 random(size);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The argument is a copy, so callers keep their original for the comparison although PackPayload
// changes its string in place.
std::string Packed(std::string data) {
  PackPayload(data);
  return data;
}

std::string Unpacked(std::string data) {
  UnpackPayload(data);
  return data;
}

TEST(PackPayloadTest, PacksOnlyBodiesLongerThan8192Bytes) {
  for (size_t size : {size_t{0}, size_t{5}, size_t{8192}}) {
    // One character more is made and cut off again, because SampleText cannot make an empty text.
    const std::string body = SampleText(size + 1).substr(0, size);
    EXPECT_EQ(Packed(body), body) << size;
  }
  // 8193 is the first length that is packed. The fatal size check comes first, since the offsets
  // below make sense just for a packed body.
  const std::string body = SampleText(8193);
  const std::string packed = Packed(body);
  ASSERT_LT(packed.size(), body.size());
  // After the marker come the ten fixed bytes of a gzip header, with no flags and no time. The
  // length is given because a plain C string would end at the first zero.
  EXPECT_EQ(packed.substr(0, 16), kMarker + std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
  // Trailer: CRC-32 and length, little-endian, and nothing after it.
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  std::string trailer;
  for (uint32_t v : {crc, uint32_t{8193}})
    for (int i = 0; i < 4; ++i) trailer += static_cast<char>((v >> (8 * i)) & 0xFF);
  EXPECT_EQ(packed.substr(packed.size() - 8), trailer);
  EXPECT_EQ(Unpacked(packed), body);
}

// The marker is compared with regard to case and must be complete: five of its six characters are
// still plain text.
TEST(UnpackPayloadTest, PlainPayloadsAndShortOnesStayAsTheyAre) {
  for (const std::string plain : {"", "gzip", "gzipv", "<RESULT/>", "GZIPV2 not a marker"})
    EXPECT_EQ(Unpacked(plain), plain);
}

TEST(UnpackPayloadTest, RemovesTrailingBytesBelow33) {
  // A space is 32 and so the highest byte removed. The removal runs back from the end until a
  // larger byte, and a body of nothing but such bytes becomes empty.
  std::string body = SampleText(9000) + std::string(" \r\n\t\0\x1F", 6);
  EXPECT_EQ(Unpacked(Packed(body)), SampleText(9000));
  body = std::string(9000, ' ') + std::string("\r\n\0", 3);
  EXPECT_EQ(Unpacked(Packed(body)), "");
}

// Rewrites the header of one of our members to carry the optional fields.
std::string WithOptionalFields(const std::string& packed, int flags) {
  std::string member = packed.substr(kMarker.size());
  // The fields follow the order the gzip format sets, not the order of their flag bits: the header
  // CRC has the lowest of these bits but comes last. They go in right after the ten fixed bytes.
  std::string fields;
  if (flags & 0x04) fields += std::string("\x05\0extra", 7);
  if (flags & 0x08) fields += std::string("report.xml\0", 11);
  if (flags & 0x10) fields += std::string("a comment\0", 10);
  // These two bytes are not computed from the header. The tests still expect the member to unpack,
  // so the reader skips a header CRC without comparing it.
  if (flags & 0x02) fields += "\x12\x34";
  member[3] = static_cast<char>(flags);
  return kMarker + member.substr(0, 10) + fields + member.substr(10);
}

TEST(UnpackPayloadTest, SkipsOptionalHeaderFieldsAndIgnoresBytesAfterTheTrailer) {
  const std::string body = SampleText(10000);
  const std::string packed = Packed(body);
  // The last value, 0x1E, is the four others combined, so the fields are tried one by one and then
  // together.
  for (int flags : {0x02, 0x04, 0x08, 0x10, 0x1E})
    EXPECT_EQ(Unpacked(WithOptionalFields(packed, flags)), body) << flags;
  EXPECT_EQ(Unpacked(packed + "garbage after the member"), body);
}

struct THostileCase {
  const char* Name;
  std::function<std::string(const std::string&)> Damage;  // from a good payload
};

// Hostile payloads, made from a good packed one.
std::vector<std::pair<std::string, std::string>> HostilePayloads(const std::string& good);

TEST(UnpackPayloadTest, HostileMembersFailWithADataErrorAndLeaveTheBytesAlone) {
  for (const auto& [name, hostile] : HostilePayloads(Packed(SampleText(20000)))) {
    // UnpackPayload works in place, so the copy shows whether a failure left it as it was. The
    // caller may rely on still having the received bytes after the exception.
    std::string data = hostile;
    EXPECT_THROW(UnpackPayload(data), EZDecompressionError) << name;
    EXPECT_EQ(data, hostile) << name;
    std::istringstream stream(hostile);
    EXPECT_THROW(ReadPayload(stream), EZDecompressionError) << name;
  }
}

// The content of a payload read in pieces of a given size.
std::string ReadInPieces(const std::string& APayload, size_t APiece, size_t ALimit) {
  TPayloadReader reader(ALimit);
  for (size_t at = 0; at < APayload.size(); at += APiece)
    reader.Write(APayload.data() + at, std::min(APiece, APayload.size() - at));
  // Damage may be noticed in Write or first here, as with a cut trailer. Callers therefore expect
  // the exception from this function as a whole.
  return reader.Finish();
}

// A payload read as it arrives, in pieces of any size, is what it is read
// whole: plain or unpacked, its header's optional fields split anywhere;
// a hostile one fails as a data error, and content beyond the limit,
// plain or packed, as a size error.
TEST(PayloadReaderTest, PiecesOfAnySizeReadAsTheWhole) {
  const std::string body = SampleText(300000);
  const std::string packed = Packed(body);
  const std::vector<std::string> payloads = {"",
                                             "gzip",
                                             "<RESULT/>",
                                             body,
                                             packed,
                                             WithOptionalFields(packed, 0x1E),
                                             packed + "garbage after the member"};
  // Single bytes split each field of the header and trailer, while 1 << 30 exceeds all the
  // payloads and delivers them in one piece.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 30}) {
    for (const std::string& payload : payloads) {
      if (piece == 1 && payload.size() > 100000) continue;  // a byte at a time: the small ones
      EXPECT_EQ(ReadInPieces(payload, piece, kMaxUnpackedSize), Unpacked(payload))
          << piece << " " << payload.size();
    }
    for (const auto& [name, hostile] : HostilePayloads(Packed(SampleText(20000))))
      EXPECT_THROW(ReadInPieces(hostile, piece, kMaxUnpackedSize), EZDecompressionError)
          << name << " " << piece;
    // The limit counts the content, not the bytes received: the packed form is shorter than the
    // limit and is still refused. The check below shows that a content exactly at the limit
    // passes.
    for (const std::string& large : {body, packed})
      EXPECT_THROW(ReadInPieces(large, piece, body.size() - 1), EZSizeLimitError) << piece;
    EXPECT_EQ(ReadInPieces(packed, piece, body.size()), body) << piece;
  }
}

std::vector<std::pair<std::string, std::string>> HostilePayloads(const std::string& good) {
  const auto setByte = [](std::string s, size_t at, char value) { return (s[at] = value, s); };
  // Offsets count from the marker: 0 to 5 are the marker, 6 to 15 the fixed header, 16 the first
  // byte of deflate data. With the extra flag set, bytes 16 and 17 become a length, and 0xFF in
  // the upper one makes it at least 65280 where just 22 bytes follow. The value 0xFF at 16
  // announces block type 3, which deflate reserves. The last eight bytes hold the CRC and then the
  // length, so one bit is flipped at 8 and at 4 from the end.
  const THostileCase cases[] = {
      {"header cut short", [](const std::string& s) { return s.substr(0, 6 + 9); }},
      {"marker only", [](const std::string& s) { return s.substr(0, 6); }},
      {"first magic byte", [&](const std::string& s) { return setByte(s, 6, 0x1E); }},
      {"second magic byte", [&](const std::string& s) { return setByte(s, 7, 0x8C); }},
      {"method other than deflate", [&](const std::string& s) { return setByte(s, 8, 7); }},
      {"reserved flag", [&](const std::string& s) { return setByte(s, 9, 32); }},
      {"extra length past the end",
       [&](const std::string& s) { return setByte(setByte(s, 9, 4), 17, '\xFF').substr(0, 40); }},
      {"file name without its zero",
       [&](const std::string& s) {
         // Ten header bytes and three of the name: the data ends while the closing zero is still
         // being looked for.
         return kMarker + std::string("\x1F\x8B\x08\x08\0\0\0\0\0\0nam", 13);
       }},
      {"header CRC cut",
       [&](const std::string& s) {
         return kMarker + std::string("\x1F\x8B\x08\x02\0\0\0\0\0\0\x01", 11);
       }},
      {"deflate data cut", [](const std::string& s) { return s.substr(0, s.size() / 2); }},
      {"trailer cut", [](const std::string& s) { return s.substr(0, s.size() - 3); }},
      {"wrong CRC",
       [&](const std::string& s) { return setByte(s, s.size() - 8, s[s.size() - 8] ^ 1); }},
      {"wrong length",
       [&](const std::string& s) { return setByte(s, s.size() - 4, s[s.size() - 4] ^ 1); }},
      {"corrupt deflate data", [&](const std::string& s) { return setByte(s, 16, '\xFF'); }},
  };
  std::vector<std::pair<std::string, std::string>> payloads;
  for (const THostileCase& c : cases) payloads.emplace_back(c.Name, c.Damage(good));
  return payloads;
}

// A gzip member of AContent made by zlib itself, at ALevel with AStrategy.
std::string ZlibMember(const std::string& AContent, int ALevel, int AStrategy) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write the gzip header and trailer itself.
  EXPECT_EQ(deflateInit2(&z, ALevel, Z_DEFLATED, 15 + 16, 8, AStrategy), Z_OK);
  std::string out(deflateBound(&z, AContent.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AContent.data()));
  z.avail_in = static_cast<uInt>(AContent.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call must finish the stream, for which the buffer was sized above; Z_OK here would mean a
  // member without its end.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// Every kind of deflate block zlib writes (stored, fixed and dynamic codes;
// long matches, literals only, runs) unpacks to its content, read whole and
// as it arrives in small pieces, however the trailer falls among them.
TEST(UnpackPayloadTest, MembersOfEveryKindOfBlockUnpackToTheirContent) {
  std::string random = RandomBytes(20000);
  // The contents end in a letter, because trailing bytes below 33 would be stripped and the
  // comparison would fail.
  const std::pair<const char*, std::string> contents[] = {
      {"text", SampleText(60000)},
      {"random", random + "z"},
      {"one byte repeated", std::string(100000, 'A') + "z"},
      {"short", "a short reply z"},
      {"text and random", SampleText(20000) + random + SampleText(20000)},
  };
  // Level 0 stores the data without compressing it. Z_FIXED keeps to the fixed codes,
  // Z_HUFFMAN_ONLY writes no matches, and Z_RLE allows just matches at distance one.
  const std::pair<int, int> kinds[] = {
      {0, Z_DEFAULT_STRATEGY},
      {1, Z_DEFAULT_STRATEGY},
      {6, Z_DEFAULT_STRATEGY},
      {9, Z_DEFAULT_STRATEGY},
      {6, Z_FIXED},
      {6, Z_HUFFMAN_ONLY},
      {6, Z_RLE},
      {9, Z_FILTERED},
  };
  for (const auto& [name, content] : contents)
    for (const auto& [level, strategy] : kinds) {
      const std::string payload = kMarker + ZlibMember(content, level, strategy);
      EXPECT_EQ(Unpacked(payload), content) << name << " " << level << " " << strategy;
      // The odd piece sizes make the trailer fall differently among the pieces from one member to
      // the next, and the bytes after it must be ignored there too.
      for (size_t piece : {size_t{7}, size_t{4093}})
        EXPECT_EQ(ReadInPieces(payload + "after", piece, kMaxUnpackedSize), content)
            << name << " " << level << " " << strategy << " " << piece;
    }
}

TEST(UnpackPayloadTest, RejectsAMemberThatInflatesPastTheLimit) {
  // Eight mebibytes of one letter pack into less than 20000 bytes, so the size of the input says
  // nothing about the memory its content needs.
  const std::string bomb = Packed(std::string(size_t{8} << 20, 'A'));
  ASSERT_LT(bomb.size(), 20000u);
  std::string data = bomb;
  EXPECT_THROW(UnpackPayload(data, size_t{1} << 20), EZDecompressionError);
  // The refused call left the packed bytes in place, which is why the same string can be unpacked
  // again with the larger limit.
  EXPECT_EQ(data, bomb);
  UnpackPayload(data, size_t{8} << 20);  // exactly at the limit is fine
  EXPECT_EQ(data.size(), size_t{8} << 20);
}

TEST(ReadPayloadTest, ReadsFromTheStartOfTheStream) {
  const std::string body = SampleText(9000);
  for (const std::string& content : {std::string("abc"), std::string("<RESULT/>"), Packed(body)}) {
    std::istringstream stream(content);
    // The stream is left at its end on purpose: ReadPayload has to go back to the start by itself
    // or it would read nothing.
    stream.seekg(0, std::ios::end);
    // The condition groups as (size is 3 or first character is a bracket), then content, else
    // body. The two plain texts are expected as they are and the packed one as its content.
    EXPECT_EQ(ReadPayload(stream), content.size() == 3 || content[0] == '<' ? content : body);
  }
}

// Runs a shell command; true when it succeeded.
bool RunShell(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(GzipInteropTest, OurMemberDecompressesWithGzip) {
  testing_support::TSandbox sandbox;
  const std::string body = SampleText(100000);
  const std::string packed = Packed(body);
  const auto member = sandbox.Root / "payload.gz";
  // The marker is not part of the gzip format and is cut off. The stream closes with the
  // statement, before gzip opens the file.
  std::ofstream(member, std::ios::binary) << packed.substr(kMarker.size());
  ASSERT_TRUE(RunShell("gzip -d " + member.string()));
  EXPECT_EQ(testing_support::ReadFile(sandbox.Root / "payload"), body);
}

TEST(GzipInteropTest, AGzipMemberWithAFileNameUnpacks) {
  testing_support::TSandbox sandbox;
  const std::string body = SampleText(50000);
  const auto file = sandbox.Root / "reply.xml";
  std::ofstream(file, std::ios::binary) << body;
  ASSERT_TRUE(RunShell("gzip -9 " + file.string()));  // keeps the name in the header
  const std::string member = testing_support::ReadFile(sandbox.Root / "reply.xml.gz");
  // Makes sure that gzip did store the name, as otherwise the test would pass without an optional
  // field in the header.
  ASSERT_EQ(member[3] & 0x08, 0x08);
  EXPECT_EQ(Unpacked(kMarker + member), body);
}

}  // namespace
