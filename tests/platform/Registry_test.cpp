#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/Exceptions.h"
#include "support/Sandbox.h"

namespace {

using platform::TRegDataType;
using platform::TRegistry;
using platform::TRegValue;

class RegistryTest : public ::testing::Test {
 protected:
  testing_support::TSandbox Sandbox;
};

TRegValue Dword(uint32_t n) { return {TRegDataType::DWord, n, {}, {}}; }
TRegValue Text(std::string s) { return {TRegDataType::String, 0, std::move(s), {}}; }

TEST_F(RegistryTest, StoresPrivatelyInTheConfigFolderOrTheRelocatedOne) {
  {
    TRegistry reg(platform::THive::CurrentUser);
    reg.CreateKey("\\Software\\NRV\\");
  }
  const std::string path = TRegistry::DatabasePath(platform::THive::CurrentUser);
  EXPECT_EQ(path, (Sandbox.Root / "config/ClientUpdater/registry/HKEY_CURRENT_USER.db").string());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((Sandbox.Root / "config/ClientUpdater/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  Sandbox.Set("CLIENTUPDATER_REGISTRY_DIR", (Sandbox.Root / "elsewhere").string());
  TRegistry moved(platform::THive::LocalMachine);
  EXPECT_FALSE(moved.KeyExists("Software\\NRV"));
  EXPECT_TRUE(std::filesystem::exists(Sandbox.Root / "elsewhere/HKEY_LOCAL_MACHINE.db"));
}

TEST_F(RegistryTest, KeysAndValuesIgnoreCaseAndKeepTheirTypes) {
  TRegistry reg(platform::THive::CurrentUser);
  reg.WriteValue("\\Software\\NRV\\Updater", "UpdateKind", Dword(3));
  reg.WriteValue("Software\\NRV\\Updater\\", "Путь", Text("/mnt/share"));
  reg.WriteValue("software\\nrv\\updater", "Blob",
                 {TRegDataType::Binary, 0, {}, std::string("\0\1\2", 3)});
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\NRV"));
  auto kind = reg.ReadValue("software\\\\nrv\\UPDATER", "updatekind");
  ASSERT_TRUE(kind);
  EXPECT_EQ(kind->Type, TRegDataType::DWord);
  EXPECT_EQ(kind->Number, 3u);
  EXPECT_EQ(reg.ReadValue("Software\\NRV\\Updater", "ПУТЬ")->Text, "/mnt/share");
  EXPECT_EQ(reg.ReadValue("Software\\NRV\\Updater", "blob")->Bytes, std::string("\0\1\2", 3));
  EXPECT_EQ(reg.ValueNames("Software\\NRV\\Updater"),
            (std::vector<std::string>{"Blob", "UpdateKind", "Путь"}));
  EXPECT_EQ(reg.SubKeys("Software"), std::vector<std::string>{"NRV"});
  EXPECT_FALSE(reg.ReadValue("Software\\NRV\\Updater", "Missing"));
  EXPECT_TRUE(reg.DeleteValue("Software\\NRV\\Updater", "BLOB"));
  EXPECT_FALSE(reg.DeleteValue("Software\\NRV\\Updater", "BLOB"));
}

TEST_F(RegistryTest, DeletesAndCopiesWholeSubtrees) {
  TRegistry reg(platform::THive::CurrentUser);
  reg.WriteValue("Software\\Old\\Updater", "Path", Text("p"));
  reg.WriteValue("Software\\Old\\Updater\\Deep", "N", Dword(7));
  reg.WriteValue("Software\\Older", "Keep", Dword(1));  // shares a prefix, not a parent
  ASSERT_TRUE(reg.CopyKey("Software\\Old", "Software\\New\\3.2"));
  EXPECT_EQ(reg.ReadValue("Software\\New\\3.2\\Updater", "path")->Text, "p");
  EXPECT_EQ(reg.ReadValue("Software\\New\\3.2\\Updater\\Deep", "N")->Number, 7u);
  EXPECT_FALSE(reg.CopyKey("Software\\Nothing", "Software\\X"));

  EXPECT_TRUE(reg.DeleteKey("software\\old"));
  EXPECT_FALSE(reg.KeyExists("Software\\Old\\Updater\\Deep"));
  EXPECT_FALSE(reg.ValueExists("Software\\Old\\Updater", "Path"));
  EXPECT_TRUE(reg.ValueExists("Software\\Older", "Keep"));
  EXPECT_TRUE(reg.KeyExists("Software\\New\\3.2\\Updater\\Deep"));
  EXPECT_FALSE(reg.DeleteKey("Software\\Old"));

  // The hive's root, however written, is refused and everything stays.
  for (const char* root : {"", "\\", "\\\\"}) {
    EXPECT_THROW(reg.DeleteKey(root), platform::Exception) << root;
    EXPECT_TRUE(reg.ValueExists("Software\\Older", "Keep")) << root;
  }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  { TRegistry reg(platform::THive::CurrentUser); }
  constexpr int kWrites = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      int code = 0;
      try {
        TRegistry reg(platform::THive::CurrentUser);
        for (int i = 0; i < kWrites; ++i)
          reg.WriteValue("Software\\Shared", "v" + std::to_string(c) + "_" + std::to_string(i),
                         Dword(i));
      } catch (...) {
        code = 1;
      }
      _exit(code);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg(platform::THive::CurrentUser);
  EXPECT_EQ(reg.ValueNames("Software\\Shared").size(), 2u * kWrites);
}

// A store that cannot be used names the file at fault and what is wrong with
// it, and leaves the file as it was.
TEST_F(RegistryTest, AStoreThatCannotBeUsedNamesItsFileAndTheFault) {
  namespace fs = std::filesystem;
  const fs::path folder = Sandbox.Root / "config/ClientUpdater/registry";
  const fs::path file = folder / "HKEY_CURRENT_USER.db";
  struct Case {
    const char* What;
    std::function<void()> Break;
    fs::path AtFault;
    platform::TStoreFault Fault;
  } cases[] = {
      {"not a database", [&] { std::ofstream(file, std::ios::binary) << std::string(4096, 'x'); },
       file, platform::TStoreFault::Damaged},
      {"a folder in the file's place", [&] { fs::create_directories(file / "sub"); }, file,
       platform::TStoreFault::Other},
      {"a file in the folder's place",
       [&] { std::ofstream(folder.parent_path() / "registry") << "x"; }, folder,
       platform::TStoreFault::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    if (std::string(c.What) != "a file in the folder's place") fs::create_directories(folder);
    c.Break();
    const std::string before = testing_support::ReadFile(c.AtFault);
    try {
      TRegistry reg(platform::THive::CurrentUser);
      reg.KeyExists("Software");
      ADD_FAILURE() << "the store opened";
    } catch (const platform::ERegistryStoreError& e) {
      EXPECT_EQ(e.Path, c.AtFault.string());
      EXPECT_EQ(e.Fault, c.Fault);
      EXPECT_EQ(e.Message.rfind("Registry store " + c.AtFault.string() + ": ", 0), 0u) << e.Message;
    }
    EXPECT_EQ(testing_support::ReadFile(c.AtFault), before);
  }
}

}  // namespace
