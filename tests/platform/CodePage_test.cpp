#include "platform/CodePage.h"

#include <gtest/gtest.h>

using platform::CodePageToUtf8;
using platform::Utf8ToCodePage;

namespace {

TEST(CodePage, ConvertsAndReplacesWhatTheTargetCannotHold) {
  struct {
    std::string utf8, codePage, expected;
  } cases[] = {
      {"Привет", "CP1251", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"plain ASCII", "CP1251", "plain ASCII"},
      {"日本 ok", "CP1251", "?? ok"},
      {"€", "ISO-8859-5", "?"},
      {"bad \xC3( byte", "CP1251", "bad ?( byte"},
      {"cut \xE2\x82", "CP1251", "cut ?"},
      {"Ж\xFF", "UTF-8", "Ж?"},
      {"", "CP1251", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCodePage(c.utf8, c.codePage), c.expected) << c.utf8;
}

TEST(CodePage, RoundTripsTheRussianAlphabet) {
  std::string alphabet = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя";
  EXPECT_EQ(CodePageToUtf8(Utf8ToCodePage(alphabet, "CP1251"), "CP1251"), alphabet);
}

TEST(CodePage, UnknownCodePageLeavesTextAlone) {
  EXPECT_EQ(Utf8ToCodePage("Ж", "NO-SUCH-CHARSET"), "Ж");
}

TEST(CodePage, LongTextIsConvertedWhole) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "Ж日";
  std::string converted = Utf8ToCodePage(text, "CP1251");
  ASSERT_EQ(converted.size(), 10000u);
  EXPECT_EQ(converted.substr(0, 4), "\xC6?\xC6?");
}

}  // namespace

namespace {

// The UTF-8 target takes a path of its own; it must replace exactly what a
// converter would.
TEST(CodePage, Utf8TargetRepairsLikeTheConverter) {
  const std::string samples[] = {
      "Ж\xFF",
      "bad \xC3( byte",
      "cut \xE2\x82",
      "\xC0\xAF overlong",
      "\xE0\x80\xAF",
      "\xED\xA0\x80 surrogate",
      "\xF0\x9F\x98\x80 ok",
      "\x80\x80",
      "plain",
      "",
  };
  for (const std::string& sample : samples) {
    // "UTF8" names the same character set but goes through the converter.
    std::string viaConverter = Utf8ToCodePage(sample, "UTF8");
    EXPECT_EQ(Utf8ToCodePage(sample, "UTF-8"), viaConverter) << sample;
  }
  // Beyond U+10FFFF is no character, though the converter lets it through.
  EXPECT_EQ(Utf8ToCodePage("\xF4\x90\x80\x80 too high", "UTF-8"), "? too high");
}

}  // namespace
