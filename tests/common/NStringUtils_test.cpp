/*
 * Checks the string helpers against exact expected results, mostly through small tables whose loop
 * feeds each input to the helper and compares the output. Output strings are often filled with old
 * text first, so a helper that leaves them untouched fails. Most of the cases are edges: empty
 * text, missing separators, lone control characters and letters of more than one byte. The tests
 * share no state and can run in any order.
 */
#include "common/NStringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(NStringUtilsTest, AppendWithSeparator) {
  const struct {
    const char* Text;
    const char* Addition;
    const char* Expected;
  } cases[] = {
      {"", "", ""},
      {"", "/A", "/A"},
      {"/A", "", "/A"},
      {"/A", "/B", "/A /B"},
  };
  for (const auto& c : cases) {
    std::string text = c.Text;
    // The separator goes in only when both sides hold text: "/A" and "/B" give "/A /B", while an
    // empty side leaves the other as it was.
    AppendWithSeparator(text, c.Addition, " ");
    EXPECT_EQ(text, c.Expected) << "'" << c.Text << "' + '" << c.Addition << "'";
  }
  std::string text = "a";
  AppendText(text, "b");
  EXPECT_EQ(text, "ab");
}

TEST(NStringUtilsTest, SplitAtChar) {
  const struct {
    const char* Text;
    const char* Left;
    const char* Right;
  } cases[] = {
      {" a = b ", "a", "b"},       {" no separator ", " no separator ", ""},
      {"k=v=w", "k", "v=w"},       {"=", "", ""},
      {"\tkey\t=\r\n", "key", ""},
  };
  for (const auto& c : cases) {
    std::string left = "old", right = "old";
    // The right part is the second argument and the left part the last. The split is at the first
    // '=', so "k=v=w" gives "k" and "v=w". Both parts are trimmed, but text without a separator
    // comes back whole, spaces included, with an empty right part.
    SplitAtChar(c.Text, right, '=', left);
    EXPECT_EQ(left, c.Left) << c.Text;
    EXPECT_EQ(right, c.Right) << c.Text;
  }
}

TEST(NStringUtilsTest, ShortenTextKeepsAtMostOneHundredCharacters) {
  EXPECT_EQ(ShortenText(std::string(100, 'x')), std::string(100, 'x'));
  EXPECT_EQ(ShortenText(std::string(101, 'x')), std::string(100, 'x'));
  std::string cyrillic;
  for (int i = 0; i < 150; ++i) cyrillic += "ж";
  const std::string shortened = ShortenText(cyrillic);
  // The limit counts characters, not bytes: 150 letters take 300 bytes in UTF-8 and the first 100
  // of them take 200.
  EXPECT_EQ(shortened.size(), 200u) << "100 two-byte characters";
  EXPECT_EQ(ShortenText(""), "");
}

TEST(NStringUtilsTest, NormalizeLineBreaks) {
  const struct {
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"\n", "\r\n"},
      {"a\r\r\nb\n\n", "a\r\r\nb\r\n\r\n"},
      {"no breaks\r", "no breaks\r"},
  };
  // Only a line feed with no carriage return before it gains one. In "a\r\r\nb\n\n" the first
  // break stays as it is and the last two are completed; a lone carriage return is left alone.
  for (const auto& c : cases) EXPECT_EQ(NormalizeLineBreaks(c.Text), c.Expected);
}

TEST(NStringUtilsTest, AddTrailingBackslashAndTrim) {
  EXPECT_EQ(AddTrailingBackslash("Software\\X"), "Software\\X\\");
  EXPECT_EQ(AddTrailingBackslash("Software\\X\\"), "Software\\X\\");
  EXPECT_EQ(AddTrailingBackslash(""), "");
  // Control characters such as \x01 are cut from the ends like blanks.
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace

TEST(NStringUtilsTest, SplitPathList) {
  struct Case {
    std::string Text;
    std::vector<std::string> Entries;
  } cases[] = {
      {"", {}},
      {" ; ;", {}},
      {"*.ocx", {"*.ocx"}},
      {"a.ocx;b.ocx  c.ocx\t;d.ocx", {"a.ocx", "b.ocx", "c.ocx", "d.ocx"}},
      {"\"/mnt/общая папка;2\" /srv/x", {"/mnt/общая папка;2", "/srv/x"}},
      {"\"say \"\"hi\"\"\";x", {"say \"hi\"", "x"}},
      {"\"\";x", {"x"}},
  };
  // Semicolons and whitespace both separate entries, and runs of them yield no empty ones. Quotes
  // keep separators inside an entry, a doubled quote within them stands for one, and an entry that
  // is just "" is dropped.
  for (const Case& c : cases) EXPECT_EQ(SplitPathList(c.Text), c.Entries) << c.Text;
}

TEST(NStringUtilsTest, UpperCaseByUnicodeRulesAndAsciiOnly) {
  struct Case {
    const char* Text;
    const char* Upper;
    const char* Ascii;
  } cases[] = {
      {"abcёж", "ABCЁЖ", "ABCёж"},
      {"clientUpdate", "CLIENTUPDATE", "CLIENTUPDATE"},
      {"corba 2", "CORBA 2", "CORBA 2"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpperCase(c.Text), c.Upper) << c.Text;
    // The ASCII variant leaves letters outside a-z alone, so "abcёж" becomes "ABCёж".
    EXPECT_EQ(UpperCaseAscii(c.Text), c.Ascii) << c.Text;
  }
}
