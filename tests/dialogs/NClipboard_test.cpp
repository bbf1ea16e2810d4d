/*
 * Checks that ClipboardFormats offers the text as UTF-8 alone for a UTF-8 or empty code page name,
 * and for CP1251 adds a second entry converted to one byte a letter.
 */
#include "dialogs/NClipboard.h"

#include <gtest/gtest.h>

namespace {

TEST(NClipboard, TextGoesInUtf8AndInASingleByteLocaleCodePage) {
  const std::string text = "Ошибка: счёт";
  for (const char* utf8 : {"UTF-8", "utf8", ""}) {
    auto formats = ClipboardFormats(text, utf8);
    ASSERT_EQ(formats.size(), 1u) << utf8;
    EXPECT_EQ(formats[0], (std::pair<std::string, std::string>{"text/plain;charset=utf-8", text}));
  }
  auto formats = ClipboardFormats(text, "CP1251");
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[1].first, "text/plain;charset=CP1251");
  EXPECT_EQ(formats[1].second, "\xCE\xF8\xE8\xE1\xEA\xE0: \xF1\xF7\xB8\xF2");
}

}  // namespace
