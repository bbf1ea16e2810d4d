#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "support/Guards.h"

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

namespace {

using platform::kAnsiCodePageVariable;
using testing_support::TEnvGuard;

// The workstations' code page is what a UTF-8 (or plain ASCII) locale stands
// for; a single-byte locale would name its own.
bool LocaleHasNoAnsiCodePage() {
  const std::string locale = platform::LocaleCodePage();
  return locale == "UTF-8" || locale == "ANSI_X3.4-1968";
}

TEST(SystemAnsiCodePage, IsTheWorkstationsCodePageUnlessTheSettingNamesAnother) {
  if (!LocaleHasNoAnsiCodePage()) GTEST_SKIP() << "single-byte locale";
  struct {
    const char* setting;  // nullptr: not set
    const char* codePage;
    const char* password;  // "Пароль1" in that code page
  } cases[] = {
      {nullptr, "CP1251",
       "\xCF\xE0\xF0\xEE\xEB\xFC"
       "1"},
      {"", "CP1251",
       "\xCF\xE0\xF0\xEE\xEB\xFC"
       "1"},
      {"866", "CP866",
       "\x8F\xA0\xE0\xAE\xAB\xEC"
       "1"},
      {"KOI8-R", "KOI8-R",
       "\xF0\xC1\xD2\xCF\xCC\xD8"
       "1"},
  };
  for (const auto& c : cases) {
    TEnvGuard env;
    if (c.setting)
      env.Set(kAnsiCodePageVariable, c.setting);
    else
      env.Unset(kAnsiCodePageVariable);
    EXPECT_EQ(platform::SystemAnsiCodePage(), c.codePage) << c.codePage;
    EXPECT_EQ(platform::Utf8ToAnsi("Пароль1"), c.password) << c.codePage;
    EXPECT_EQ(platform::AnsiToUtf8(c.password), "Пароль1") << c.codePage;
  }
}

TEST(SystemAnsiCodePage, AnUnknownCodePageInTheSettingIsAnError) {
  TEnvGuard env(kAnsiCodePageVariable, "NO-SUCH-CODEPAGE");
  try {
    platform::Utf8ToAnsi("x");
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message,
              "The code page \"NO-SUCH-CODEPAGE\" named by CLIENTUPDATER_ANSI_CODEPAGE is unknown");
  }
}

// Text without a byte-order mark: what is UTF-8 stays so, a file written on a
// workstation is read in its code page.
TEST(DecodeText, TakesTheMarkThenUtf8ThenTheAnsiCodePage) {
  using namespace std::string_literals;
  if (!LocaleHasNoAnsiCodePage()) GTEST_SKIP() << "single-byte locale";
  TEnvGuard env;
  env.Unset(kAnsiCodePageVariable);
  struct {
    std::string bytes, text;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "URL=Сумма",
       "URL=Сумма"},
      {"\xFF\xFE\x21\x04=\0"s, "С="},
      {"\xFE\xFF\x04\x21\0="s, "С="},
      {"URL=Сумма", "URL=Сумма"},
      {"ProxyUser=\xCF\xE5\xF2\xF0\xEE\xE2", "ProxyUser=Петров"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DecodeText(c.bytes), c.text) << c.text;
  env.Set(kAnsiCodePageVariable, "KOI8-R");
  EXPECT_EQ(platform::DecodeText("\xF0\xC5\xD4\xD2\xCF\xD7"), "Петров");
}

}  // namespace
