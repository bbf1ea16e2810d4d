/*
 * Checks that a name has one holder at a time, that Exists reports the hold until the returned
 * object is destroyed, and where the lock file lies. The fixture is built anew for each test, so
 * each gets its own sandbox. Two tests unset XDG_RUNTIME_DIR to reach the fallback folder under
 * the sandbox's tmp.
 */
#include "platform/NamedMutex.h"

#include <gtest/gtest.h>

#include "support/Sandbox.h"

using platform::TNamedMutex;

namespace {

class NamedMutex : public ::testing::Test {
 protected:
  testing_support::TSandbox FSandbox;
};

TEST_F(NamedMutex, OneHolderAtATimeAndExistsOnlyWhileHeld) {
  const std::string name = "NRV Soft Mutex: updater";
  EXPECT_FALSE(TNamedMutex::Exists(name));
  auto first = TNamedMutex::TryCreate(name);
  ASSERT_TRUE(first);
  EXPECT_TRUE(TNamedMutex::Exists(name));
  EXPECT_FALSE(TNamedMutex::TryCreate(name)) << "a second open of the same name must fail";
  EXPECT_TRUE(TNamedMutex::Exists(name)) << "asking must not disturb the holder";
  first.reset();
  EXPECT_FALSE(TNamedMutex::Exists(name));
  // The new holder is a temporary, so this hold ends within the statement.
  EXPECT_TRUE(TNamedMutex::TryCreate(name));
}

TEST_F(NamedMutex, NamesAreExactAndDistinct) {
  auto a = TNamedMutex::TryCreate("Instance_A");
  ASSERT_TRUE(a);
  EXPECT_FALSE(TNamedMutex::Exists("instance_a"));
  EXPECT_FALSE(TNamedMutex::Exists("Instance_A "));
  EXPECT_TRUE(TNamedMutex::TryCreate("Instance_B"));
}

TEST_F(NamedMutex, NoNameLeavesTheRuntimeFolder) {
  const std::string runtime = (FSandbox.Root / "runtime").string();
  for (const std::string name : {"../../escape", "/etc/passwd", "..", ".", "a/b\\c", "\n"}) {
    std::string path = TNamedMutex::LockFilePath(name);
    // Comparing the parent folder catches a separator that survives in the file name: "a/b" kept
    // raw would give runtime/a as the parent.
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), runtime) << name;
    auto held = TNamedMutex::TryCreate(name);
    EXPECT_TRUE(held) << name;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(FSandbox.Root / "escape"));
}

TEST_F(NamedMutex, PrivateFolderIsUsedWithoutRuntimeFolder) {
  FSandbox.Unset("XDG_RUNTIME_DIR");
  auto held = TNamedMutex::TryCreate("fallback");
  ASSERT_TRUE(held);
  auto folder = std::filesystem::path(TNamedMutex::LockFilePath("fallback")).parent_path();
  EXPECT_EQ(folder.parent_path(), FSandbox.Root / "tmp");
  auto perms = std::filesystem::status(folder).permissions();
  // Only the group and other bits are tested; the owner's bits do not matter here.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

TEST_F(NamedMutex, ForeignFallbackFolderIsRefused) {
  FSandbox.Unset("XDG_RUNTIME_DIR");
  // Somebody left an open folder where ours would be: it must not be used.
  auto folder = FSandbox.Root / "tmp" / ("clientupdater-" + std::to_string(getuid()));
  std::filesystem::create_directories(folder);
  // The umask limits the mode that create_directories gives, so the mode is set separately to make
  // the folder really open to everyone.
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  EXPECT_FALSE(TNamedMutex::TryCreate("x"));
  EXPECT_FALSE(TNamedMutex::Exists("x"));
}

}  // namespace
