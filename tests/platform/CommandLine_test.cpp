/*
 * Checks that a list of parameters joined into one command line text splits back into the same
 * list. Fixed cases pin the exact quoting and are also split again, hand-written text checks what
 * the splitter tolerates, and random lists look for combinations the fixed cases miss. Joining and
 * splitting must therefore change together.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <random>

using platform::JoinParamsText;
using platform::SplitParamsText;

namespace {

using Items = std::vector<std::string>;

// An item is quoted when it is empty or holds a blank, a tab or a quote, and a quote inside is
// doubled. Backslashes stay as they are, so Windows paths need no escaping.
TEST(CommandLine, JoinQuotesOnlyWhatNeedsIt) {
  struct {
    Items items;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"/UPDATEMODE", "/ROOTPROCESS:42"}, "/UPDATEMODE /ROOTPROCESS:42"},
      {{"/UPDATESHAREPATH:/mnt/share with blank"}, "\"/UPDATESHAREPATH:/mnt/share with blank\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a\"b"}, "\"a\"\"b\""},
      {{"tab\there"}, "\"tab\there\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a \"\" b"},
      {{"/INI:C:\\Клиент\\Vsk2Clnt.ini"}, "/INI:C:\\Клиент\\Vsk2Clnt.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinParamsText(c.items), c.text);
    EXPECT_EQ(SplitParamsText(c.text), c.items) << c.text;
  }
}

// Runs of blanks and tabs separate items without making empty ones. Quotes inside a word only
// protect its blanks and are dropped, and an unclosed quote runs to the end of the text.
TEST(CommandLine, SplitIsTolerantOfHandWrittenText) {
  EXPECT_EQ(SplitParamsText("  a   b\t c  "), (Items{"a", "b", "c"}));
  EXPECT_EQ(SplitParamsText("/X:\"quoted part\"tail"), (Items{"/X:quoted parttail"}));
  EXPECT_EQ(SplitParamsText("\"never closed"), (Items{"never closed"}));
}

// Any list of items survives join-then-split unchanged.
TEST(CommandLine, JoinThenSplitGivesTheSameItems) {
  const std::vector<std::string> pieces = {" ", "\"", ":",  "/",  "\\", "a",    "Z",  "0",
                                           "Ж", "ё",  "\t", "\n", "\r", "\"\"", "''", "*"};
  // The fixed seed makes each run try the same lists, so a failure can be repeated.
  std::mt19937 random(20261215);
  for (int round = 0; round < 5000; ++round) {
    // Gives 0 to 5 items of 0 to 6 pieces each, so empty lists and empty items occur too.
    Items items(random() % 6);
    for (std::string& item : items) {
      size_t length = random() % 7;
      for (size_t i = 0; i < length; ++i) item += pieces[random() % pieces.size()];
    }
    std::string text = JoinParamsText(items);
    ASSERT_EQ(SplitParamsText(text), items) << "text: [" << text << "]";
  }
}

}  // namespace
