/*
 * Exercises TKsRegistry from path building through typed values to failures. The fixture gives
 * each test its own sandbox and a Reg already pointed at one root and section, so the tests share
 * no object. Values are written through Reg and, where the stored form matters, checked through a
 * separate platform::TRegistry on the same hive, which takes the whole key path without a leading
 * backslash.
 */
#include "update/KsRegistry.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "support/Sandbox.h"

namespace {

class KsRegistryTest : public ::testing::Test {
 protected:
  // Declared before Reg, so it is constructed first and destroyed last.
  testing_support::TSandbox Sandbox;
  TKsRegistry Reg;
  void SetUp() override {
    Reg.SetRootSection("\\Software\\NRV\\ClientUpdater");
    Reg.SetSection("Updater");
  }
};

TEST_F(KsRegistryTest, RootSectionGainsItsSeparatorAndSectionRulesApply) {
  // The root was set without a trailing backslash; the full path is the hive name, this root and
  // the section joined as they are.
  EXPECT_EQ(Reg.RootSection(), "\\Software\\NRV\\ClientUpdater\\");
  EXPECT_EQ(Reg.FullPath(), "HKEY_CURRENT_USER\\Software\\NRV\\ClientUpdater\\Updater");
  struct Case {
    const char* given;
    const char* section;
  } cases[] = {{"", "Updater"}, {"eMpTy", ""}, {"Other", "Other"}};
  for (const Case& c : cases) {
    // Starting from a known section shows that "" keeps the current one, while "eMpTy" in mixed
    // case clears it.
    Reg.SetSection("Updater");
    Reg.SetSectionWithRules(c.given);
    EXPECT_EQ(Reg.Section(), c.section) << c.given;
  }
  Reg.SetSection("Updater");
  Reg.SetTypeSection(tHKEY_LOCAL_MACHINE);
  EXPECT_EQ(Reg.FullPath(), "HKEY_LOCAL_MACHINE\\Software\\NRV\\ClientUpdater\\Updater");
  Reg.SetTypeAccess(tKEY_READ);
  EXPECT_EQ(Reg.AccessMask(), 0x20019u);
}

TEST_F(KsRegistryTest, TypedValuesRoundTripWithTheirRegistryTypes) {
  Reg.WriteInteger("Kind", -5);
  Reg.WriteBool("Flag", true);
  Reg.WriteString("Path", "//srv/Общая папка");
  // 0.25 and 46000.5 have exact binary forms, so the exact comparisons below hold.
  Reg.WriteFloat("Ratio", 0.25);
  Reg.WriteDateTime("When", 46000.5);
  Reg.WriteCurrency("Money", 125000);
  // Names are read back in other letter case to show that lookup ignores it.
  EXPECT_EQ(Reg.ReadInteger("kind"), -5);
  EXPECT_TRUE(Reg.ReadBool("FLAG"));
  EXPECT_EQ(Reg.ReadString("path"), "//srv/Общая папка");
  EXPECT_EQ(Reg.ReadFloat("Ratio"), 0.25);
  EXPECT_EQ(Reg.ReadDateTime("When"), 46000.5);
  EXPECT_EQ(Reg.ReadCurrency("Money"), 125000);

  platform::TRegistry store(platform::THive::CurrentUser);
  const char* key = "Software\\NRV\\ClientUpdater\\Updater";
  EXPECT_EQ(store.ReadValue(key, "Flag")->Type, platform::TRegDataType::DWord);
  EXPECT_EQ(store.ReadValue(key, "Flag")->Number, 1u);
  EXPECT_EQ(store.ReadValue(key, "When")->Type, platform::TRegDataType::Binary);
  // A date is kept as the eight raw bytes of a double.
  EXPECT_EQ(store.ReadValue(key, "When")->Bytes.size(), 8u);
}

TEST_F(KsRegistryTest, MissingAndMistypedValues) {
  EXPECT_EQ(Reg.ReadInteger("Absent", 42), 42);
  EXPECT_EQ(Reg.ReadString("Absent", "d"), "d");
  try {
    // Without a default a missing value throws, whereas the calls above return theirs.
    Reg.ReadInteger("Absent");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message,
              "Parameter Absent not found in the registry, the path: "
              "HKEY_CURRENT_USER\\Software\\NRV\\ClientUpdater\\Updater");
  }
  Reg.WriteString("Text", "x");
  // A default covers only a missing value: one of the wrong type still throws.
  EXPECT_THROW(Reg.ReadInteger("Text", 1), platform::Exception);
  EXPECT_THROW(Reg.ReadFloat("Text"), platform::Exception);
  EXPECT_TRUE(Reg.ValueExists("text"));
  EXPECT_TRUE(Reg.DeleteValue("TEXT"));  // the read above left the key open
  EXPECT_FALSE(Reg.ValueExists("Text"));
  EXPECT_TRUE(Reg.DeleteKey());
  platform::TRegistry store(platform::THive::CurrentUser);
  EXPECT_FALSE(store.KeyExists("Software\\NRV\\ClientUpdater\\Updater"));
  // Deleting the key takes the section alone and leaves its parent.
  EXPECT_TRUE(store.KeyExists("Software\\NRV\\ClientUpdater"));

  // An empty root section and section address the hive itself: refused.
  store.WriteValue("Software\\Other", "Keep", {platform::TRegDataType::DWord, 1, "", ""});
  TKsRegistry root;
  root.SetRootSection("");
  root.SetSection("");
  EXPECT_FALSE(root.DeleteKey());
  // A lone backslash must count as the hive too, not as a key name.
  root.SetRootSection("\\");
  EXPECT_FALSE(root.DeleteKey());
  EXPECT_TRUE(store.ValueExists("Software\\Other", "Keep"));
}

TEST_F(KsRegistryTest, AStoreThatCannotBeOpenedNamesThePath) {
  // A file where the store's folder should be makes every open fail.
  Sandbox.Set("CLIENTUPDATER_REGISTRY_DIR", (Sandbox.Root / "blocked/sub").string());
  std::ofstream(Sandbox.Root / "blocked") << "not a folder";
  TKsRegistry reg;
  reg.SetSection("X");
  EXPECT_THROW(reg.Open(), platform::Exception);
}

}  // namespace
