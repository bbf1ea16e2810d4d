/*
 * Checks case folding, comparison without case and file name masks, all as plain calls that share
 * no state.
 */
#include "platform/TextFold.h"

#include <gtest/gtest.h>

namespace {

using platform::MatchesMask;

TEST(TextFold, FoldsLatinAndCyrillicAndKeepsTheRest) {
  EXPECT_EQ(platform::FoldCase("UpDater.EXE"), "updater.exe");
  EXPECT_EQ(platform::FoldCase("ПАРАМЕТР Ёлка"), "параметр ёлка");
  EXPECT_EQ(platform::FoldCase("\xff\xfe"
                               "A"),
            "\xff\xfe"
            "a");  // invalid UTF-8 survives
  EXPECT_TRUE(platform::SameText("Software\\NRV", "SOFTWARE\\nrv"));
  // Compared as raw bytes, "B" would come before "a"; folded, "a" comes before "b".
  EXPECT_LT(platform::CompareText("a.ini", "B.ini"), 0);
}

TEST(TextFold, MatchesMasks) {
  // A mask must cover the whole name, and "?" takes a character, not a byte: "ф" is two bytes in
  // UTF-8. In "abcbd" the "*" has to stretch past the first "b" to leave "bd" for "b?".
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"DeskHost.exe", "DESKHOST.EXE", true},
      {"a.bpl", "*.BPL", true},
      {"a.bpl.old", "*.BPL", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"файл.ини", "ФАЙЛ.*", true},
      {"ф", "?", true},
      {"x", "*", true},
      {".", "*", false},
      {"..", "*", false},
      {"..", "..", false},
      {"", "*", false},
      {"aXbXc", "a*b*c", true},
      {"abcbd", "a*b?", true},
      {"abc", "", false},
      // A "*" in the mask stays a wildcard where the name holds a "*" too.
      {"*.", "*", true},
      {"a*b.dll", "a*.dll", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

}  // namespace
