// Whole-file reads and writes of the file operations: the settings file is
// read at once, a download is written at once; both pass the fault checkpoint.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/Exceptions.h"
#include "platform/FileOps.h"
#include "platform/FileOpsFaults.h"
#include "support/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::TFileOp;

class FileOpsWholeTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetFileFaultHook({}); }
  // Makes every operation of that kind on the path fail with the error.
  void Fail(TFileOp failing, const std::string& path, int error) {
    platform::SetFileFaultHook(
        [=](TFileOp op, const std::string& p) { return op == failing && p == path ? error : 0; });
  }
  // The errno of the EOSError the call raises; 0 when it raises none.
  template <typename F>
  int ErrnoOf(F call) {
    try {
      call();
    } catch (const platform::EOSError& e) {
      return e.ErrorCode;
    }
    return 0;
  }
  testing_support::TSandbox Sandbox;
};

TEST_F(FileOpsWholeTest, ReadWholeFileReadsEverythingOrRaises) {
  const std::string path = (Sandbox.Root / "big.bin").string();
  const std::string content = std::string(200000, 'x') + std::string("\0tail", 5);
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(platform::ReadWholeFile(path), content);
  EXPECT_EQ(ErrnoOf([&] { platform::ReadWholeFile(path + ".none"); }), ENOENT);
  for (TFileOp op : {TFileOp::Open, TFileOp::Read}) {
    Fail(op, path, EIO);
    EXPECT_EQ(ErrnoOf([&] { platform::ReadWholeFile(path); }), EIO);
  }
}

TEST_F(FileOpsWholeTest, WriteNewFileMakesAFileOfItsOwn) {
  const std::string path = (Sandbox.Root / "a.bin").string();
  platform::WriteNewFile(path, "first");
  EXPECT_EQ(testing_support::ReadFile(path), "first");
  // A link in its place is replaced, never written through.
  const std::string other = (Sandbox.Root / "other.txt").string();
  std::ofstream(other) << "keep";
  fs::remove(path);
  fs::create_symlink(other, path);
  platform::WriteNewFile(path, "second");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(testing_support::ReadFile(path), "second");
  EXPECT_EQ(testing_support::ReadFile(other), "keep");
}

TEST_F(FileOpsWholeTest, FailedWriteLeavesNoPartialFile) {
  const std::string path = (Sandbox.Root / "a.bin").string();
  Fail(TFileOp::Write, path, ENOSPC);
  EXPECT_EQ(ErrnoOf([&] { platform::WriteNewFile(path, std::string(100000, 'x')); }), ENOSPC);
  EXPECT_FALSE(fs::exists(path));
  Fail(TFileOp::Create, path, EACCES);
  EXPECT_EQ(ErrnoOf([&] { platform::WriteNewFile(path, "x"); }), EACCES);
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
