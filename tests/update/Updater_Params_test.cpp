/*
 * Checks the updater's settings object against a registry store and settings file in a sandbox.
 * Most tests load the shared instance with Init, change it through its setters and then read the
 * store through a TRegistry of their own, so that memory and store are compared separately. A
 * second Init in the same test plays the part of a later start, and shows what was really kept.
 * The last tests work on local objects and cover the resource list and the connection settings
 * laid over the local file.
 */
#include "update/Updater_Params.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/NXMLUtils.h"
#include "common/VarsInit.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "support/Guards.h"
#include "support/Sandbox.h"
#include "support/StoreFileWatch.h"

namespace {

const char* kKey = "Software\\NRV\\ClientUpdater\\Updater";

class UpdaterParamsTest : public ::testing::Test {
 protected:
  // The instance is shared by the whole process, so each test must drop it or the next would begin
  // with its values. TearDown runs before the fixture's members are destroyed, so the sandbox
  // still exists here.
  void TearDown() override { TUpdaterParams::Free(); }
  // Lists the value names through a fresh store object, so a setting held only in memory does not
  // show up.
  std::vector<std::string> StoredNames() {
    platform::TRegistry store(platform::THive::CurrentUser);
    return store.ValueNames(kKey);
  }
  testing_support::TSandbox Sandbox;
};

TEST_F(UpdaterParamsTest, EmptyRegistryGivesDefaultsAndWritesNothing) {
  TUpdaterParams::Init();
  TUpdaterParams& p = TUpdaterParams::Instance();
  EXPECT_EQ(p._UpdateKind(), 3);
  EXPECT_EQ(p.ServerUpdateKind(), 1);
  EXPECT_EQ(p.CheckUpdate(), 1);
  EXPECT_EQ(p.Path(), "");
  EXPECT_EQ(p.ExPathes(), "");
  EXPECT_FALSE(p.isTakedServer);
  EXPECT_EQ(p.ConnectionIni, "");
  platform::TRegistry store(platform::THive::CurrentUser);
  // Init makes the key itself but leaves it without values: a default is not written down until a
  // setter changes it.
  EXPECT_TRUE(store.KeyExists(kKey));
  EXPECT_TRUE(StoredNames().empty());
}

TEST_F(UpdaterParamsTest, WritesThroughOnlyWhatChangesAndLoadsItBack) {
  TUpdaterParams::Init();
  TUpdaterParams& p = TUpdaterParams::Instance();
  int calls = 0;
  auto listener = MakeParamsListener([&] { ++calls; });
  p.addListener("path", listener);
  // Names are matched without regard to case, so this is the same registration again; the single
  // call counted after the next change proves it.
  p.addListener("PATH", listener);  // once only
  // The path is empty already, so an equal value must neither reach the store nor call the
  // listener.
  p.SetPath("");
  EXPECT_TRUE(StoredNames().empty());
  EXPECT_EQ(calls, 0);
  p.SetPath("/mnt/share");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"Path"});
  p.removeListener("Path", listener);
  p.SetStoredUpdateKind(1);
  p.SetPath("/mnt/other");
  EXPECT_EQ(calls, 1);

  TUpdaterParams::Init();  // a new run reads what the last one wrote
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "/mnt/other");
  EXPECT_EQ(TUpdaterParams::Instance()._UpdateKind(), 1);
  EXPECT_EQ(TUpdaterParams::Instance().ServerUpdateKind(), 1);
}

// Settings changed together reach the disk in one commit, settings set to
// what they hold write nothing, and a failure among the changes keeps (in the
// store as in memory) what was set before it.
TEST_F(UpdaterParamsTest, ChangesMadeTogetherReachTheDiskInOneCommit) {
  // The watch has to exist before Init, or the commit that creates the store would go uncounted.
  testing_support::TStoreFileWatch watch;
  TUpdaterParams::Init();  // a new store: its tables and the key, in one commit
  EXPECT_EQ(watch.DatabaseFlushes(), 1);
  TUpdaterParams& p = TUpdaterParams::Instance();
  struct Case {
    const char* What;
    int Kind;
    std::string Path, ExPathes;
    int Commits;
  } cases[] = {
      {"three values changed", 2, "/mnt/share", "/mnt/a;/mnt/b", 1},
      {"the same three again", 2, "/mnt/share", "/mnt/a;/mnt/b", 0},
      {"one of them changed", 2, "/mnt/other", "/mnt/a;/mnt/b", 1},
  };
  // The order of the cases matters, as each starts from what the one before it left: the second
  // repeats the first's values and so expects 0 commits, the third changes the path alone and
  // expects 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    watch.Reset();
    p.WriteTogether([&] {
      p.SetStoredUpdateKind(c.Kind);
      p.SetPath(c.Path);
      p.SetExPathes(c.ExPathes);
    });
    EXPECT_EQ(watch.DatabaseFlushes(), c.Commits);
    if (c.Commits == 0) {
      EXPECT_EQ(watch.AllFlushes(), 0);
    }
  }
  watch.Reset();
  TUpdaterParams::Init();  // a later start with the settings kept
  EXPECT_EQ(watch.AllFlushes(), 0);
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "/mnt/other");

  TUpdaterParams& q = TUpdaterParams::Instance();
  EXPECT_THROW(q.WriteTogether([&] {
    q.SetPath("/mnt/before");
    // Throws because the name is unknown, after the path was set. The exception must leave
    // WriteTogether without undoing that path.
    q.GetValue("NoSuchSetting");
  }),
               platform::Exception);
  EXPECT_EQ(q.Path(), "/mnt/before");
  TUpdaterParams::Init();
  EXPECT_EQ(TUpdaterParams::Instance().Path(), "/mnt/before");
}

TEST_F(UpdaterParamsTest, UnknownNamesAndRefusedTypesChangeNothing) {
  TUpdaterParams::Init();
  TUpdaterParams& p = TUpdaterParams::Instance();
  struct Case {
    platform::Variant value;
    const char* message;
  } cases[] = {{platform::Variant(int64_t{1} << 40), "Параметр int64 пока не обрабатывается"},
               {platform::Variant(1.5), "Неверный тип параметра"}};
  for (const Case& c : cases) {
    try {
      p.SetValue("NewOne", c.value);
      FAIL();
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    // A refused value must not leave its name behind either, so reading it still fails as for an
    // unknown parameter.
    EXPECT_THROW(p.GetValue("NewOne"), platform::Exception);
  }
  try {
    p.addListener("Nope", MakeParamsListener([] {}));
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message, "Параметр Nope не найден");
  }
  EXPECT_TRUE(StoredNames().empty());
}

// Byte, word and long word values are integer parameters: stored as DWORD
// values, a long word with all its 32 bits.
TEST_F(UpdaterParamsTest, UnsignedValuesAreIntegerParameters) {
  TUpdaterParams::Init();
  TUpdaterParams& p = TUpdaterParams::Instance();
  struct Case {
    const char* name;
    platform::Variant value;
    uint32_t stored;
  } cases[] = {{"Byte", platform::Variant(uint8_t{200}), 200},
               {"Word", platform::Variant(uint16_t{60000}), 60000},
               {"LongWord", platform::Variant(uint32_t{7}), 7},
               {"BigLongWord", platform::Variant(uint32_t{4000000000u}), 4000000000u}};
  platform::TRegistry store(platform::THive::CurrentUser);
  for (const Case& c : cases) {
    ASSERT_NO_THROW(p.SetValue(c.name, c.value)) << c.name;
    const auto stored = store.ReadValue(kKey, c.name);
    ASSERT_TRUE(stored) << c.name;
    EXPECT_EQ(stored->Type, platform::TRegDataType::DWord) << c.name;
    EXPECT_EQ(stored->Number, c.stored) << c.name;
    EXPECT_EQ(p.GetValue(c.name), c.value) << c.name;
  }
}

TEST_F(UpdaterParamsTest, AValueOfTheWrongRegistryTypeStopsTheLoadWhereItIs) {
  {
    platform::TRegistry store(platform::THive::CurrentUser);
    store.WriteValue(kKey, "CheckUpdate", {platform::TRegDataType::DWord, 0, {}, {}});
    store.WriteValue(kKey, "Path", {platform::TRegDataType::DWord, 5, {}, {}});
  }
  // A local object with a direct Load lets the test look at the half-loaded state after the
  // exception.
  TUpdaterParams p;
  EXPECT_THROW(p.Load(), platform::Exception);
  // The default is 1, so 0 can only come from the store: CheckUpdate has to be loaded before Path,
  // whose number type stops the load.
  EXPECT_EQ(p.CheckUpdate(), 0);  // read before the failure
  EXPECT_EQ(p.Path(), "");
}

TEST_F(UpdaterParamsTest, EffectiveUpdateKind) {
  TUpdaterParams::Init();
  TUpdaterParams& p = TUpdaterParams::Instance();
  EXPECT_EQ(p.UpdateKind(), 3);
  p.SetServerUpdateKind(2);
  EXPECT_EQ(p.UpdateKind(), 3);
  // With the stored kind 3, the server's kind 2 counts only once this flag is set; a stored 4 then
  // wins over the server's.
  p.isTakedServer = true;
  EXPECT_EQ(p.UpdateKind(), 2);
  p.SetStoredUpdateKind(4);
  EXPECT_EQ(p.UpdateKind(), 4);
}

TEST_F(UpdaterParamsTest, ResourceNames) {
  TUpdaterParams p;
  TXMLNode root;
  p.GetResData(root);
  EXPECT_EQ(TUpdaterParams::GetResNames(root, true),
            (std::vector<std::string>{"UPDATER", "CLIENT"}));
  EXPECT_EQ(TUpdaterParams::GetResNames(root, false),
            (std::vector<std::string>{"INI", "UPDATER", "CLIENT"}));
  EXPECT_NE(p.ResData.find("PATH=\"DESKHOST.EXE\""), std::string::npos);
  EXPECT_TRUE(TUpdaterParams::GetResNames(LoadXMLRoot("<RESOURCELIST/>"), true).empty());
  EXPECT_THROW(TUpdaterParams::GetResNames(
                   LoadXMLRoot("<L><resource><R REQUIRED=\"1\"/></resource></L>"), true),
               platform::Exception);
  // The text is parsed when GetResData is called, so the assignment passes and the error comes
  // from the call.
  p.ResData = "<broken";
  EXPECT_THROW(p.GetResData(root), platform::Exception);
}

TEST_F(UpdaterParamsTest, ConnectionIniOverlaysTheLocalFileWithoutSavingIt) {
  const std::string file = (Sandbox.Root / "Vsk2Clnt.ini").string();
  // Read by the settings file's rules: byte-order mark, blanks, comments.
  const std::string local =
      "\xEF\xBB\xBF[COMMON]\r\nName = local \r\n; Host=commented\r\n[SERVER]\r\nHost=old\r\n"
      "Port=1\r\n";
  std::ofstream(file, std::ios::binary) << local;
  // The file name is global to the process; the guard puts the old one back when the test ends.
  testing_support::TRestore<std::string> iniName(ClientIdentity.IniFileName);
  ClientIdentity.IniFileName = file;
  TUpdaterParams p;
  auto plain = p.CreateConnectionIniFile();
  EXPECT_EQ(plain->ReadString("SERVER", "Host"), "old");
  // Section and key match despite case and blanks, so Host becomes "new"; the line behind the
  // semicolon is a comment, so Port stays "1"; the HTTP section is added.
  p.ConnectionIni = "[server]\n host = new \n;Port=2\n[HTTP]\nProxy=p:3128\n";
  auto merged = p.CreateConnectionIniFile();
  EXPECT_EQ(merged->FileName(), file);
  EXPECT_EQ(merged->ReadString("SERVER", "Host"), "new");
  EXPECT_EQ(merged->ReadString("SERVER", "Port"), "1");
  EXPECT_EQ(merged->ReadString("COMMON", "Name"), "local");
  EXPECT_EQ(merged->ReadString("HTTP", "Proxy"), "p:3128");
  EXPECT_EQ(testing_support::ReadFile(file), local);
}

}  // namespace
