// The framework's own rules that plug-ins rely on: parameter texts, the
// numbering of exported files, what the fields take from typing, XML
// elements.
#include <gtest/gtest.h>

#include <cstdint>

#include "outside/clientfw/Controls.h"
#include "outside/clientfw/FwXML.h"
#include "outside/clientfw/ParamText.h"
#include "outside/clientfw/Services.h"
#include "outside/clientfw/StdForm.h"

namespace {

// A comma always separates, so a trailing or doubled comma gives an empty item, while blanks
// around a comma add none. An empty text has no items at all. A doubled quote inside a quoted item
// stands for one quote, and a missing closing quote is tolerated.
TEST(ParamText, ItemsAreSplitAtCommasAndBlanksWithQuotedItemsWhole) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  } cases[] = {
      {"", {}},
      {"A=1,B=2", {"A=1", "B=2"}},
      {"A=1 B=2", {"A=1", "B=2"}},
      {"  A=1 ,  B=2  ", {"A=1", "B=2"}},
      {"\"ID_LIST=1,3\",X=2", {"ID_LIST=1,3", "X=2"}},
      {"\"A=say \"\"hi\"\"\"", {"A=say \"hi\""}},
      {"A=1,", {"A=1", ""}},
      {"A=1,,B", {"A=1", "", "B"}},
      {"ID_LIST=\"1,3\"", {"ID_LIST=\"1", "3\""}},  // quotes count only around a whole item
      {"\"open", {"open"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommaText(c.Text), c.Items) << c.Text;

  const std::vector<std::string> items = {"FILE_DATE=01.03.2024 10:00", "NUMTYPE=1", "", "Q=\"x\"",
                                          "L=1,2"};
  // Items with a blank, a comma or a quote are put in quotes and inner quotes are doubled. The
  // empty item is written as "" so that splitting gives it back. NUMTYPE=1 needs none of this and
  // stays bare.
  EXPECT_EQ(JoinCommaText(items),
            "\"FILE_DATE=01.03.2024 10:00\",NUMTYPE=1,\"\",\"Q=\"\"x\"\"\",\"L=1,2\"");
  EXPECT_EQ(SplitCommaText(JoinCommaText(items)), items);
}

TEST(ParamText, ValuesAreFoundByNameWithoutRegardToCase) {
  const std::string text = "\"ID_LIST=1,3\",multiselect=1,EMPTY=,ID_LIST=9";
  // The name occurs twice and the first one counts: 1,3 and not 9.
  EXPECT_EQ(ParamTextValue(text, "ID_LIST"), "1,3");
  EXPECT_EQ(ParamTextValue(text, "MultiSelect"), "1");
  EXPECT_EQ(ParamTextValue(text, "EMPTY"), "");
  // An empty value and a missing name both read as "", so HasParamTextItem is the way to tell them
  // apart. ID is not found, although ID_LIST begins with it: whole names are compared.
  EXPECT_TRUE(HasParamTextItem(text, "empty"));
  EXPECT_FALSE(HasParamTextItem(text, "ID"));
  EXPECT_EQ(ParamTextValue(text, "ID"), "");
}

TEST(FileNumbering, RegisterTypesHaveShortAndLongNames) {
  EXPECT_EQ(NumTypeToStr(1, false), "ПП");
  EXPECT_EQ(NumTypeToStr(1, true), "Реестр платежных поручений");
  EXPECT_EQ(NumTypeToStr(4, false), "ВН");
  // 17 is a type without a name: the short form falls back to the bare number and the long form to
  // a general text with the number.
  EXPECT_EQ(NumTypeToStr(17, false), "17");
  EXPECT_EQ(NumTypeToStr(17, true), "Тип реестра 17");
}

TEST(FileNumbering, CharactersAndStoredNumbersMatchEachOther) {
  // A character's number is its place in the alphabet of its type, counted from 1. Type 4 has the
  // nine digits alone; the others listed go on through the letters to 35. Type 99 shows that a
  // type not known by name gets the long alphabet.
  struct Case {
    int64_t Type;
    std::string Alphabet;
  } cases[] = {{1, "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
               {3, "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
               {4, "123456789"},
               {99, "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"}};
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.Alphabet.size(); ++i) {
      const std::string character(1, c.Alphabet[i]);
      // "A" stands at index 9, so its number is 10. With true, GetFileNum gives the character
      // after the stored number (9 gives "A"); with false, the character of the number itself (10
      // gives "A").
      EXPECT_EQ(GetFileDBNum(character, c.Type), static_cast<int64_t>(i) + 1);
      // The counter stores the last file: one less shows this one as next.
      EXPECT_EQ(GetFileNum(GetFileDBNum(character, c.Type) - 1, c.Type, true), character);
      EXPECT_EQ(GetFileNum(static_cast<int64_t>(i) + 1, c.Type, false), character);
    }
    const int64_t size = static_cast<int64_t>(c.Alphabet.size());
    // The next number would be size + 1, past the end. INT64_MAX below takes this further: the
    // range has to be tested before one is added, as the sum would overflow.
    EXPECT_EQ(GetFileNum(size, c.Type, true), "") << "no character after the last";
    EXPECT_EQ(GetFileNum(0, c.Type, false), "");
    // The next number after -1 is 0, which has no character.
    EXPECT_EQ(GetFileNum(-1, c.Type, true), "");
    // The stored number comes from the server: any 64-bit value.
    EXPECT_EQ(GetFileNum(INT64_MAX, c.Type, true), "");
    EXPECT_EQ(GetFileNum(INT64_MIN, c.Type, false), "");
  }
  // The digits take 1 to 9 and A is 10, so K is 20.
  EXPECT_EQ(GetFileDBNum("k", 1), 20) << "small letters as capitals";
  // Zero is not in the alphabet, "12" is two characters, and the Cyrillic letter is more than one
  // byte in UTF-8. All give -1, which no valid character has.
  for (const char* refused : {"", "0", "12", "#", "Ж", " "})
    EXPECT_EQ(GetFileDBNum(refused, 1), -1) << refused;
  // The same "A" is 10 for type 1 but lies outside the nine digits of type 4.
  EXPECT_EQ(GetFileDBNum("A", 4), -1);
}

TEST(Controls, ANumberFieldTakesDigitsUpToItsLengthAndRefusesTheRest) {
  TStdForm form;
  auto& number = form.Add<TKsNumEdit>("Number");
  // TypedChar gets the key and the text so far and returns the character to insert, or 0 to refuse
  // it. The field holds 20 digits: with 19 there the key is taken, with 20 it is not. A minus is
  // taken in an empty field alone, and a separator needs decimals.
  struct Case {
    char Typed;
    std::string Current;
    char Result;
  } cases[] = {{'5', "", '5'},
               {'5', "1234567890123456789", '5'},
               {'5', "12345678901234567890", 0},
               {'-', "", '-'},
               {'-', "1", 0},
               {'.', "12", 0},
               {',', "12", 0},
               {'x', "", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(number.TypedChar(c.Typed, c.Current), c.Result) << c.Typed << " " << c.Current;
  number.SetDecimals(2);
  EXPECT_EQ(number.TypedChar('.', "12"), ',') << "a full stop becomes the comma";
  // One separator is there already, so a second is refused.
  EXPECT_EQ(number.TypedChar('.', "12,5"), 0);

  int changes = 0;
  number.OnChange = [&] { ++changes; };
  number.UserSetText("-42");
  EXPECT_EQ(number.AsInt64(), -42);
  // A text that is no number throws before anything is stored: the old value stays and no change
  // is reported.
  EXPECT_THROW(number.UserSetText("4x"), EClientConvertError);
  EXPECT_EQ(number.AsInt64(), -42);
  // An empty text counts as zero. SetShowZero(false) below alters how zero is shown, not the
  // value.
  number.UserSetText("");
  EXPECT_EQ(number.AsInt64(), 0);
  EXPECT_EQ(number.Text(), "0");
  number.SetShowZero(false);
  EXPECT_EQ(number.Text(), "");
  // The two are -42 and the emptied field; neither the refused text nor the display setting
  // counts.
  EXPECT_EQ(changes, 2);
}

TEST(Controls, ADateFieldTakesDayMonthYearAndReportsOnlyChanges) {
  TStdForm form;
  auto& date = form.Add<TNDateEdit>("Date");
  int changes = 0;
  date.OnChange = [&] { ++changes; };
  // Day and month may be typed with one digit; the shown text is filled up to two.
  date.UserSetText("4.3.2024");
  EXPECT_EQ(date.Date(), EncodeDate(2024, 3, 4));
  EXPECT_EQ(date.Text(), "04.03.2024");
  date.UserSetText("04.03.2024");
  EXPECT_EQ(changes, 1) << "the same date again changes nothing";
  // In turn: a day February lacks, year first, no year, and no date at all. None of them may
  // disturb the date already there.
  for (const char* bad : {"31.02.2024", "2024-03-04", "4.3", "x"}) {
    EXPECT_THROW(date.UserSetText(bad), EClientConvertError) << bad;
    EXPECT_EQ(date.Date(), EncodeDate(2024, 3, 4)) << bad;
  }
  // The separators with blanks between them are a date field with nothing filled in, so this
  // clears the date and is no error.
  date.UserSetText("  .  .    ");
  EXPECT_EQ(date.Date(), 0);
  EXPECT_EQ(date.Text(), "");
  EXPECT_EQ(changes, 2);
  // The fraction is the time of day, here 18:00, and is cut off.
  date.SetDate(EncodeDate(2024, 1, 2) + 0.75);
  EXPECT_EQ(date.Date(), EncodeDate(2024, 1, 2)) << "the date part only";
  EXPECT_EQ(changes, 2) << "the program's change runs no change procedure";
}

TEST(Controls, AnEditKeepsAtMostItsLengthInCharacters) {
  TStdForm form;
  auto& edit = form.Add<TEdit>("Edit");
  edit.SetMaxLength(3);
  // Four letters of two bytes each in UTF-8. A limit counted in bytes would keep one letter and
  // cut the second in half.
  edit.UserSetText("ЖЖЖЖ");
  EXPECT_EQ(edit.Text(), "ЖЖЖ");
}

TEST(FwXML, AttributesKeepTheirOrderAndTextIsTheElementAlone) {
  TXMLElement element = TXMLElement::Create("EXCHFILENUM");
  element.SetAttribute("action", "set_new_file_num");
  element.SetAttribute("FILE_DATE", "2024-03-01");
  element.SetAttribute("NUMTYPE", "1");
  // Setting a name that exists replaces its value where it stands: action keeps the first place
  // and does not move to the end. Ampersand and quotes are escaped in the text and come back plain
  // after parsing.
  element.SetAttribute("action", "x&\"y\"");
  EXPECT_EQ(element.XML(),
            "<EXCHFILENUM action=\"x&amp;&quot;y&quot;\" FILE_DATE=\"2024-03-01\" NUMTYPE=\"1\"/>");
  const TXMLElement parsed = TXMLElement::Parse(element.XML());
  EXPECT_EQ(parsed.Attribute("action"), "x&\"y\"");
  EXPECT_FALSE(parsed.HasAttribute("FILE_NUM"));
  EXPECT_EQ(parsed.AttributeNames(), (std::vector<std::string>{"action", "FILE_DATE", "NUMTYPE"}));
  // The text of the error is checked as well as its type, hence try and catch and not
  // EXPECT_THROW.
  try {
    TXMLElement::Parse("not xml");
    ADD_FAILURE();
  } catch (const EClientError& E) {
    EXPECT_STREQ(E.what(), "XML format error: root not found!");
  }
}

}  // namespace
