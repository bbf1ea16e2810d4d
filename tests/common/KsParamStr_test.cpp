#include "common/KsParamStr.h"

#include <gtest/gtest.h>

#include "platform/CommandLine.h"

namespace {

TEST(ParamList, LooksUpSwitchesWithoutRegardToCase) {
  TParamList list({"/UPDATEMODE", "/ROOTPROCESS:1234", "/updatekind:4", "/INI",
                   "/UPDATESHAREPATH:C:\\share:x", "/Папка:д"});
  struct {
    std::string name, defaultValue;
    bool has;
    std::string value;
  } cases[] = {
      {"/UPDATEMODE", "d", true, ""},
      {"/updatemode", "d", true, ""},
      {"/UPDATEKIND", "0", true, "4"},
      {"/ROOTPROCESS", "0", true, "1234"},
      {"/INI", "default.ini", true, ""},              // bare: empty, not the default
      {"/UPDATESHAREPATH", "", true, "C:\\share:x"},  // later colons belong to the value
      {"/PREFIX", "", false, ""},
      {"/REGNAME", "none", false, "none"},
      {"/UPDATE", "", false, ""},  // a prefix of a name is not the name
      {"/ПАПКА", "", true, "д"},   // the platform's case rule, Cyrillic included
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.HasParam(c.name), c.has) << c.name;
    EXPECT_EQ(list.ParamValue(c.name, c.defaultValue), c.value) << c.name;
  }
}

TEST(ParamList, ValueComesFromTheFirstItemWithOne) {
  TParamList list({"/PREFIX", "/PREFIX:A", "/prefix:B"});
  EXPECT_EQ(list.ParamValue("/PREFIX", "d"), "A");
  TParamList empty({"/INI:"});
  EXPECT_TRUE(empty.HasParam("/INI"));
  EXPECT_EQ(empty.ParamValue("/INI", "d"), "");
}

TEST(ParamList, RemoveParamTakesOnlyTheFirstBareItem) {
  TParamList list({"/X:1", "/updatemode", "/UPDATEMODE:keep", "/UPDATEMODE"});
  list.RemoveParam("/UPDATEMODE");
  EXPECT_EQ(list.Items(), (std::vector<std::string>{"/X:1", "/UPDATEMODE:keep", "/UPDATEMODE"}));
  list.RemoveParam("/ABSENT");
  EXPECT_EQ(list.Items().size(), 3u);
}

TEST(ParamList, ParamsTextKeepsEachItemOneArgument) {
  TParamList list({"/X:1", "/UPDATESHAREPATH:/mnt/общая папка", "/Q:say \"hi\""});
  EXPECT_EQ(list.ParamsText(), "/X:1 \"/UPDATESHAREPATH:/mnt/общая папка\" \"/Q:say \"\"hi\"\"\"");
  EXPECT_EQ(platform::SplitParamsText(list.ParamsText()), list.Items());
}

TEST(ParamList, ProcessListIsTheProgramsOwnArguments) {
  // The test program itself was started with no arguments after the name or
  // with gtest's own: none of them is a switch of the updater.
  EXPECT_FALSE(HasParam("/UPDATEMODE"));
  EXPECT_EQ(ParamValue("/ROOTPROCESS", "0"), "0");
}

}  // namespace
